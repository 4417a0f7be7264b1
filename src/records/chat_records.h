#pragma once

// The JSON vocabulary shared with OpenAI-compatible chat-completion
// endpoints: request messages and the chunks of a streamed answer.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/api.h"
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
  json::DateTime created_at;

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

namespace dravik::json {

template <>
struct Record<llm::ChatCompletionChunkDelta> {
  using T = llm::ChatCompletionChunkDelta;
  static constexpr std::string_view name = "ChatCompletionChunkDelta";
  static constexpr auto fields =
      std::make_tuple(field("content", &T::content), field("tool_calls", &T::tool_calls));
};

template <>
struct Record<llm::ChatCompletionChunkChoice> {
  using T = llm::ChatCompletionChunkChoice;
  static constexpr std::string_view name = "ChatCompletionChunkChoice";
  static constexpr auto fields =
      std::make_tuple(field("index", &T::index), field("delta", &T::delta));
};

template <>
struct Record<llm::ChatCompletionChunk> {
  using T = llm::ChatCompletionChunk;
  static constexpr std::string_view name = "ChatCompletionChunk";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("choices", &T::choices));
};

template <>
struct Record<llm::ChatCompletionTextMessage> {
  using T = llm::ChatCompletionTextMessage;
  static constexpr std::string_view name = "ChatCompletionTextMessage";
  static constexpr auto fields = std::make_tuple(
      field("role", &T::role), field("content", &T::content), field("created_at", &T::created_at));
};

template <>
struct Record<llm::ChatCompletionToolCallFunction> {
  using T = llm::ChatCompletionToolCallFunction;
  static constexpr std::string_view name = "ChatCompletionToolCallFunction";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("arguments", &T::arguments));
};

template <>
struct Record<llm::ChatCompletionToolCall> {
  using T = llm::ChatCompletionToolCall;
  static constexpr std::string_view name = "ChatCompletionToolCall";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("type", &T::type),
                                                 field("function", &T::function));
};

template <>
struct Record<llm::ChatCompletionToolCallMessage> {
  using T = llm::ChatCompletionToolCallMessage;
  static constexpr std::string_view name = "ChatCompletionToolCallMessage";
  static constexpr auto fields =
      std::make_tuple(field("role", &T::role), field("tool_calls", &T::tool_calls));
};

template <>
struct Record<llm::ChatCompletionToolCallResultMessage> {
  using T = llm::ChatCompletionToolCallResultMessage;
  static constexpr std::string_view name = "ChatCompletionToolCallResultMessage";
  static constexpr auto fields =
      std::make_tuple(field("role", &T::role), field("content", &T::content),
                      field("tool_call_id", &T::tool_call_id));
};

template <>
struct VariantEnum<llm::ChatCompletionMessage> {
  static constexpr std::string_view name = "ChatCompletionMessage";
  static constexpr EnumForm form = EnumForm::Untagged;
};

}  // namespace dravik::json
