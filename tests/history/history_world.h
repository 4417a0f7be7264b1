/*
 * Gives the history tests a common base: builders for messages and personas, and a fixture that
 * starts the history handler once for a whole suite. Tests post events, then read the outcome from
 * the application state or from the delivered events.
 */
#pragma once

#include "history/history_entries.h"
#include "support/listener_world.h"

namespace dravik::testing {

inline ConversationMessage text(std::string role, std::string words,
                                std::optional<std::string> audio = std::nullopt) {
  return ConversationTextMessage{std::move(audio),
                                 std::move(role),
                                 {llm::ChatCompletionMessageContentText{std::move(words)}},
                                 utc_now()};
}

inline Persona persona_named(std::string id, std::string name) {
  Persona p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

class HistoryTest : public ListenerTest {
 protected:
  static void SetUpTestSuite() { start({{"history", history::handle_history_event}}); }
  // Copies the list, so a result keeps its contents when the state changes later; call again to
  // see new titles.
  static std::vector<History> entries() {
    const auto list = get_state().history_context.history;
    return std::vector<History>(list.begin(), list.end());
  }
  static std::size_t title_requests_posted() {
    std::size_t n = 0;
    for (const Event& e : delivered())
      n += std::holds_alternative<events::ActionGenerateHistoryTitle>(e);
    return n;
  }
};

}  // namespace dravik::testing
