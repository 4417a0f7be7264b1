/*
 * Conversation state, its messages and its saved dump get their JSON keys and enum names here.
 * Records build on one another: the context holds a list of messages, a tool call message holds
 * tool calls, and a tool call holds its function. The codecs for the message variant, the tool
 * call result, the context and the dump are declared at the end and defined in conversation.cpp,
 * so users of this header share those definitions.
 */
#pragma once

// The JSON forms of the records in records/conversation.h.

#include "json/api.h"
#include "records/chat_parts_json.h"
#include "records/conversation.h"
#include "records/shared_json.h"

namespace dravik::json {

template <>
struct Record<ToolCallFunction> {
  using T = ToolCallFunction;
  static constexpr std::string_view name = "ToolCallFunction";
  // client_name sits beside name as its own key, which the chat form of a function does not have.
  // arguments is a plain string, so JSON text inside it is written as a quoted, escaped string and
  // not as a nested object.
  static constexpr auto fields =
      std::make_tuple(field("client_name", &T::client_name), field("name", &T::name),
                      field("arguments", &T::arguments));
};

template <>
struct Record<ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  // Unlike the chat form of a tool call, this one has no type key.
  static constexpr auto fields =
      std::make_tuple(field("id", &ToolCall::id), field("function", &ToolCall::function));
};

template <>
struct Record<ConversationToolCallMessage> {
  using T = ConversationToolCallMessage;
  // The debug text of a ConversationMessage prints this name in front of the record, so changing
  // it changes that output too.
  static constexpr std::string_view name = "ConversationToolCallMessage";
  static constexpr auto fields =
      std::make_tuple(field("role", &T::role), field("tool_calls", &T::tool_calls),
                      field("created_at", &T::created_at));
};

template <>
struct Record<ConversationToolCallResultMessage> {
  using T = ConversationToolCallResultMessage;
  static constexpr std::string_view name = "ConversationToolCallResultMessage";
  // These are the keys of ToolCallResult plus role. The two stay separate records because one is a
  // stored message and the other the payload of an event.
  static constexpr auto fields =
      std::make_tuple(field("role", &T::role), field("tool_call_id", &T::tool_call_id),
                      field("content", &T::content), field("created_at", &T::created_at));
};

template <>
struct Record<ConversationTextMessage> {
  using T = ConversationTextMessage;
  static constexpr std::string_view name = "ConversationTextMessage";
  // content is the one field marked or_empty in the three message kinds, which makes this the most
  // lenient kind about content and fits its place as the last one tried.
  static constexpr auto fields = std::make_tuple(
      field("audio_file_path", &T::audio_file_path), field("role", &T::role),
      field("content", &T::content).or_empty(), field("created_at", &T::created_at));
};

template <>
struct Record<ToolCallResult> {
  using T = ToolCallResult;
  static constexpr std::string_view name = "ToolCallResult";
  static constexpr auto fields =
      std::make_tuple(field("tool_call_id", &T::tool_call_id), field("content", &T::content),
                      field("created_at", &T::created_at));
};

template <>
struct Enum<ConversationState> {
  using E = ConversationState;
  static constexpr std::string_view name = "ConversationState";
  // An enumerator and its JSON text are paired by hand, so a new ConversationState value needs a
  // row here as well. For example, E::Listening pairs with "Listening".
  static constexpr std::array cases = {
      EnumCase<E>{E::Idle, "Idle"}, EnumCase<E>{E::Listening, "Listening"},
      EnumCase<E>{E::Transcribing, "Transcribing"}, EnumCase<E>{E::Transforming, "Transforming"},
      EnumCase<E>{E::Error, "Error"}};
};

template <>
struct Enum<CopyTextState> {
  using E = CopyTextState;
  static constexpr std::string_view name = "CopyTextState";
  // "Idle" is also a case of the other two state enums; the field being read decides which enum
  // the text belongs to.
  static constexpr std::array cases = {EnumCase<E>{E::Idle, "Idle"},
                                       EnumCase<E>{E::Copying, "Copying"}};
};

template <>
struct Enum<ScreenshotState> {
  using E = ScreenshotState;
  static constexpr std::string_view name = "ScreenshotState";
  static constexpr std::array cases = {EnumCase<E>{E::Idle, "Idle"},
                                       EnumCase<E>{E::Screenshotting, "Screenshotting"}};
};

template <>
struct Record<ConversationContext> {
  using T = ConversationContext;
  static constexpr std::string_view name = "ConversationContext";
  // The whole state is listed, including pending_tool_call_ids and the three state enums. A member
  // added to ConversationContext stays out of the JSON until it gets an entry here.
  static constexpr auto fields =
      std::make_tuple(field("dictionary", &T::dictionary), field("replacements", &T::replacements),
                      field("transcription_text", &T::transcription_text),
                      field("current_audio_file_path", &T::current_audio_file_path),
                      field("conversation", &T::conversation), field("state", &T::state),
                      field("copy_text_state", &T::copy_text_state),
                      field("screenshot_state", &T::screenshot_state),
                      field("pending_tool_call_ids", &T::pending_tool_call_ids));
};

template <>
struct Record<ConversationContextDump> {
  using T = ConversationContextDump;
  static constexpr std::string_view name = "ConversationContextDump";
  // Both keys match those of ConversationContext, but only here are they marked or_empty.
  // Something else that should survive a restart needs a member in the dump struct and an entry
  // here.
  static constexpr auto fields =
      std::make_tuple(field("dictionary", &T::dictionary).or_empty(),
                      field("replacements", &T::replacements).or_empty());
};

}  // namespace dravik::json

// Instantiated once, in conversation.cpp. A message is untagged: its kind's record is written
// alone, and it reads as the first kind that fits.
DRAVIK_JSON_CODEC_DECLARE(dravik::ConversationMessage);
// This line and the two below each pair with a DRAVIK_JSON_CODEC_DEFINE line in conversation.cpp;
// a further type declared this way needs its definition there too.
DRAVIK_JSON_CODEC_DECLARE(dravik::ToolCallResult);
DRAVIK_JSON_CODEC_DECLARE(dravik::ConversationContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::ConversationContextDump);
