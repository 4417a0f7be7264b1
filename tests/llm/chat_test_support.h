#pragma once

// Helpers shared by the chat-completion tests: event texts of chunks, and the
// recorded request bodies with their clock readings made comparable.

#include <ostream>
#include <string>
#include <string_view>

#include "json/api.h"
#include "llm/openai_client.h"
#include "records/chat_records_json.h"

namespace dravik::llm {

inline void PrintTo(const StreamContent& item, std::ostream* out) {
  *out << "Content(\"" << item.text << "\")";
}
inline void PrintTo(const CompletedToolCall& item, std::ostream* out) {
  *out << "CompletedToolCall(" << json::debug_text(item.tool_call) << ")";
}
inline void PrintTo(const StreamError& item, std::ostream* out) {
  *out << "StreamError(\"" << item.message.substr(0, 200) << "\")";
}

namespace testing {

inline std::string content_chunk(const std::string& text) {
  return R"({"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")" +
         text + R"("}}]})";
}

inline std::string tool_chunk(const std::string& fragment) {
  return R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[)" + fragment + "]}}]}";
}

// A date-time text in the form the writers use.
inline bool is_written_date_time(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  return parsed && format_rfc3339(*parsed) == text;
}

// The time prefix holds the clock of the moment of sending: replaced by
// "NOW" where it has the right form (whole seconds).
inline std::string without_time_prefix(std::string body) {
  const std::string open = "<current_time>", close = "</current_time>";
  for (std::size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
    std::size_t from = at + open.size();
    std::size_t to = body.find(close, from);
    if (to == std::string::npos) break;
    std::string_view time = std::string_view(body).substr(from, to - from);
    if (time.size() == 20 && is_written_date_time(time)) body.replace(from, to - from, "NOW");
  }
  return body;
}

// Creation times taken from the clock: replaced by "AT" where they have the right form.
inline std::string without_created_at(std::string body) {
  const std::string key = "\"created_at\":\"";
  for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
    std::size_t from = at + key.size();
    std::size_t to = body.find('"', from);
    if (to == std::string::npos) break;
    if (is_written_date_time(std::string_view(body).substr(from, to - from)))
      body.replace(from, to - from, "AT");
  }
  return body;
}

}  // namespace testing
}  // namespace dravik::llm
