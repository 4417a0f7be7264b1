/*
 * These declarations tie chat message and stream chunk structs to their JSON keys. A Record
 * specialization gives a type name and a tuple of field() entries, where an entry pairs a key with
 * the member it fills. Streamed data nests through three of them: a chunk holds choices, and a
 * choice holds a delta with content and tool calls. The VariantEnum at the end gives a message its
 * form as one of several kinds.
 */
#pragma once

// The JSON forms of the records in records/chat_records.h.

#include "json/api.h"
#include "records/chat_parts_json.h"
#include "records/chat_records.h"

namespace dravik::json {

template <>
struct Record<llm::ChatCompletionChunkDelta> {
  using T = llm::ChatCompletionChunkDelta;
  static constexpr std::string_view name = "ChatCompletionChunkDelta";
  // The key string and the member pointer are separate, so renaming a member leaves the JSON alone
  // while changing the string changes the format.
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
  // arguments stays one JSON string here; its text is not unfolded into nested keys.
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
  // role and content are also keys of ChatCompletionTextMessage; tool_call_id here and created_at
  // there are what set the two apart.
  static constexpr auto fields =
      std::make_tuple(field("role", &T::role), field("content", &T::content),
                      field("tool_call_id", &T::tool_call_id));
};

template <>
struct VariantEnum<llm::ChatCompletionMessage> {
  static constexpr std::string_view name = "ChatCompletionMessage";
  // Untagged means the JSON carries no kind name, so kinds can only be told apart by their keys
  // and value types.
  static constexpr EnumForm form = EnumForm::Untagged;
};

}  // namespace dravik::json
