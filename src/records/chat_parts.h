#pragma once

// The chat-completion records that also travel inside the application's own
// documents: content parts (stored in conversation text messages) and the
// streamed tool-call fragment (the payload of the tool-call event). Header
// only, so that the state records can use them without the chat client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace dravik::llm {

struct ChatCompletionChunkToolCallFunction {
  std::optional<std::string> name;
  std::string arguments;  // a piece of the arguments' JSON text

  friend bool operator==(const ChatCompletionChunkToolCallFunction&,
                         const ChatCompletionChunkToolCallFunction&) = default;
};

// One fragment of a streamed tool call; fragments with the same index make up
// one call.
struct ChatCompletionChunkToolCall {
  std::optional<std::string> id;
  std::int32_t index = 0;
  std::optional<std::string> type;
  ChatCompletionChunkToolCallFunction function;

  friend bool operator==(const ChatCompletionChunkToolCall&,
                         const ChatCompletionChunkToolCall&) = default;
};

struct ChatCompletionMessageContentImageUrl {
  std::string url;  // a web URL or "data:<type>;base64,<data>"

  friend bool operator==(const ChatCompletionMessageContentImageUrl&,
                         const ChatCompletionMessageContentImageUrl&) = default;
};

// The content part `Text`, tagged "text".
struct ChatCompletionMessageContentText {
  std::string text;

  friend bool operator==(const ChatCompletionMessageContentText&,
                         const ChatCompletionMessageContentText&) = default;
};

// The content part `Image`, tagged "image_url".
struct ChatCompletionMessageContentImage {
  ChatCompletionMessageContentImageUrl image_url;

  friend bool operator==(const ChatCompletionMessageContentImage&,
                         const ChatCompletionMessageContentImage&) = default;
};

using ChatCompletionMessageContent =
    std::variant<ChatCompletionMessageContentText, ChatCompletionMessageContentImage>;

}  // namespace dravik::llm
