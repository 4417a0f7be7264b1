#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/api.h"
#include "records/conversation.h"
#include "records/shared.h"

namespace dravik {

// One stored conversation.
struct History {
  std::string id;
  std::optional<std::string> title;  // none until the title has been generated
  std::optional<std::string> persona_name;
  std::string model_name;
  SharedList<ConversationMessage> conversation;
  json::DateTime created_at;

  friend bool operator==(const History&, const History&) = default;
};

struct PersonaHistory {
  std::string id;
  std::string name;

  friend bool operator==(const PersonaHistory&, const PersonaHistory&) = default;
};

struct HistoryContext {
  SharedList<History> history;  // in creation order; shared between copies of the state
  std::optional<PersonaHistory> last_persona;
  std::optional<std::string> current_history_id;  // the entry of the open conversation

  friend bool operator==(const HistoryContext&, const HistoryContext&) = default;
};

struct HistoryContextDump {
  SharedList<History> history;
  std::optional<PersonaHistory> last_persona;
  std::optional<std::string> current_history_id;

  friend bool operator==(const HistoryContextDump&, const HistoryContextDump&) = default;
};

}  // namespace dravik

namespace dravik::json {

template <>
struct Record<History> {
  using T = History;
  static constexpr std::string_view name = "History";
  // The title's position may be left off the array form; the persona name's may not.
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("title", &T::title).or_empty(),
                      field("persona_name", &T::persona_name), field("model_name", &T::model_name),
                      field("conversation", &T::conversation), field("created_at", &T::created_at));
};

template <>
struct Record<PersonaHistory> {
  static constexpr std::string_view name = "PersonaHistory";
  static constexpr auto fields =
      std::make_tuple(field("id", &PersonaHistory::id), field("name", &PersonaHistory::name));
};

template <>
struct Record<HistoryContext> {
  using T = HistoryContext;
  static constexpr std::string_view name = "HistoryContext";
  static constexpr auto fields =
      std::make_tuple(field("history", &T::history), field("last_persona", &T::last_persona),
                      field("current_history_id", &T::current_history_id));
};

template <>
struct Record<HistoryContextDump> {
  using T = HistoryContextDump;
  static constexpr std::string_view name = "HistoryContextDump";
  static constexpr auto fields = std::make_tuple(
      field("history", &T::history), field("last_persona", &T::last_persona).or_empty(),
      field("current_history_id", &T::current_history_id).or_empty());
};

}  // namespace dravik::json

// Instantiated once, in history.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::HistoryContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::HistoryContextDump);
