#pragma once

// The JSON forms of the records in records/chat_parts.h.

#include "json/api.h"
#include "records/chat_parts.h"

namespace dravik::json {

template <>
struct Record<llm::ChatCompletionChunkToolCallFunction> {
  using T = llm::ChatCompletionChunkToolCallFunction;
  static constexpr std::string_view name = "ChatCompletionChunkToolCallFunction";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("arguments", &T::arguments));
};

template <>
struct Record<llm::ChatCompletionChunkToolCall> {
  using T = llm::ChatCompletionChunkToolCall;
  static constexpr std::string_view name = "ChatCompletionChunkToolCall";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("index", &T::index), field("type", &T::type),
                      field("function", &T::function));
};

template <>
struct Record<llm::ChatCompletionMessageContentImageUrl> {
  using T = llm::ChatCompletionMessageContentImageUrl;
  static constexpr std::string_view name = "ChatCompletionMessageContentImageUrl";
  static constexpr auto fields = std::make_tuple(field("url", &T::url));
};

// The names are the debug names; the JSON tags are the codec's, in chat_parts.cpp.
template <>
struct Record<llm::ChatCompletionMessageContentText> {
  using T = llm::ChatCompletionMessageContentText;
  static constexpr std::string_view name = "Text";
  static constexpr auto fields = std::make_tuple(field("text", &T::text));
};

template <>
struct Record<llm::ChatCompletionMessageContentImage> {
  using T = llm::ChatCompletionMessageContentImage;
  static constexpr std::string_view name = "Image";
  static constexpr auto fields = std::make_tuple(field("image_url", &T::image_url));
};

}  // namespace dravik::json

// Instantiated once, in chat_parts.cpp. The content parts are internally tagged on "type" with
// the tags "text" and "image_url", which differ from the variant names.
DRAVIK_JSON_CODEC_DECLARE(dravik::llm::ChatCompletionChunkToolCall);
DRAVIK_JSON_CODEC_DECLARE(dravik::llm::ChatCompletionMessageContent);
