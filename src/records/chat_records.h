#pragma once

// The JSON vocabulary shared with OpenAI-compatible chat-completion
// endpoints: request messages and the chunks of a streamed answer.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "records/chat_parts.h"

namespace dravik::llm {

// --- streamed answer (read; the tool-call fragment is also written) ---

struct ChatCompletionChunkDelta {
  std::optional<std::string> content;
  std::optional<std::vector<ChatCompletionChunkToolCall>> tool_calls;

  friend bool operator==(const ChatCompletionChunkDelta&,
                         const ChatCompletionChunkDelta&) = default;
};

struct ChatCompletionChunkChoice {
  std::int32_t index = 0;
  ChatCompletionChunkDelta delta;

  friend bool operator==(const ChatCompletionChunkChoice&,
                         const ChatCompletionChunkChoice&) = default;
};

struct ChatCompletionChunk {
  std::string id;
  std::vector<ChatCompletionChunkChoice> choices;

  friend bool operator==(const ChatCompletionChunk&, const ChatCompletionChunk&) = default;
};

// --- request messages (written only) ---

struct ChatCompletionTextMessage {
  std::string role;
  std::vector<ChatCompletionMessageContent> content;
  DateTime created_at;

  friend bool operator==(const ChatCompletionTextMessage&,
                         const ChatCompletionTextMessage&) = default;
};

struct ChatCompletionToolCallFunction {
  std::string name;  // "<MCP client name>--<tool name>"
  std::string arguments;

  friend bool operator==(const ChatCompletionToolCallFunction&,
                         const ChatCompletionToolCallFunction&) = default;
};

struct ChatCompletionToolCall {
  std::string id;
  std::string type;  // "function"
  ChatCompletionToolCallFunction function;

  friend bool operator==(const ChatCompletionToolCall&, const ChatCompletionToolCall&) = default;
};

struct ChatCompletionToolCallMessage {
  std::string role;
  std::vector<ChatCompletionToolCall> tool_calls;

  friend bool operator==(const ChatCompletionToolCallMessage&,
                         const ChatCompletionToolCallMessage&) = default;
};

struct ChatCompletionToolCallResultMessage {
  std::string role;
  std::string content;
  std::string tool_call_id;

  friend bool operator==(const ChatCompletionToolCallResultMessage&,
                         const ChatCompletionToolCallResultMessage&) = default;
};

// Written as the object of its kind, with no tag of its own.
using ChatCompletionMessage = std::variant<ChatCompletionTextMessage, ChatCompletionToolCallMessage,
                                           ChatCompletionToolCallResultMessage>;

// The data text of one server-sent event; whitespace may surround the value.
Result<ChatCompletionChunk> chat_completion_chunk_from_json(std::string_view text);

nlohmann::json chat_completion_message_to_json(const ChatCompletionMessage& message);

}  // namespace dravik::llm
