#pragma once

// Generated pieces of state for the store tests and the state benchmark.

#include <string>

#include "state/app_state.h"

namespace dravik::samples {

inline ConversationMessage text_message(std::string role, std::string text,
                                        std::int64_t secs = 1'750'000'000) {
  ConversationTextMessage message;
  message.role = std::move(role);
  message.content.push_back(llm::ChatCompletionMessageContentText{std::move(text)});
  message.created_at = DateTime{secs, 0};
  return message;
}

// An entry of `messages` alternating user and assistant texts of `chars` characters.
inline History history_entry(int index, int messages = 6, std::size_t chars = 300) {
  History entry;
  entry.id = "history-" + std::to_string(index);
  entry.title = "Conversation " + std::to_string(index);
  entry.persona_name = "Assistant";
  entry.model_name = "gpt-4.1-mini";
  for (int m = 0; m < messages; ++m) {
    std::string text(chars, static_cast<char>('a' + (index + m) % 26));
    entry.conversation.push_back(text_message(m % 2 ? "assistant" : "user", std::move(text)));
  }
  entry.created_at = DateTime{1'750'000'000 + index, 0};
  return entry;
}

}  // namespace dravik::samples
