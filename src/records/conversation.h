#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "records/chat_parts.h"
#include "records/shared.h"

namespace dravik {

struct ToolCallFunction {
  std::string client_name;  // the MCP client that offers the tool
  std::string name;
  std::string arguments;  // JSON text, never parsed here

  friend bool operator==(const ToolCallFunction&, const ToolCallFunction&) = default;
};

struct ToolCall {
  std::string id;
  ToolCallFunction function;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// The tool calls that the model asked for in one answer.
struct ConversationToolCallMessage {
  std::string role;
  std::vector<ToolCall> tool_calls;
  DateTime created_at;

  friend bool operator==(const ConversationToolCallMessage&,
                         const ConversationToolCallMessage&) = default;
};

struct ConversationToolCallResultMessage {
  std::string role;
  std::string tool_call_id;
  std::string content;
  DateTime created_at;

  friend bool operator==(const ConversationToolCallResultMessage&,
                         const ConversationToolCallResultMessage&) = default;
};

struct ConversationTextMessage {
  std::optional<std::string> audio_file_path;  // the recording the text came from
  std::string role;
  std::vector<llm::ChatCompletionMessageContent> content;
  DateTime created_at;

  friend bool operator==(const ConversationTextMessage&, const ConversationTextMessage&) = default;
};

// Written as its kind's record alone; read by trying the kinds in this order.
using ConversationMessage =
    std::variant<ConversationToolCallMessage, ConversationToolCallResultMessage,
                 ConversationTextMessage>;

// The answer of one tool call, as the tool-call-result event carries it.
struct ToolCallResult {
  std::string tool_call_id;
  std::string content;
  DateTime created_at;

  friend bool operator==(const ToolCallResult&, const ToolCallResult&) = default;
};

enum class ConversationState { Idle, Listening, Transcribing, Transforming, Error };
enum class CopyTextState { Idle, Copying };
enum class ScreenshotState { Idle, Screenshotting };

struct ConversationContext {
  std::vector<std::string> dictionary;
  std::vector<std::pair<std::string, std::string>> replacements;  // from-text, to-text
  std::string transcription_text;
  std::optional<std::string> current_audio_file_path;
  SharedList<ConversationMessage> conversation;  // shared between copies of the state
  ConversationState state = ConversationState::Idle;
  CopyTextState copy_text_state = CopyTextState::Idle;
  ScreenshotState screenshot_state = ScreenshotState::Idle;
  std::vector<std::string> pending_tool_call_ids;

  friend bool operator==(const ConversationContext&, const ConversationContext&) = default;
};

// What survives a restart: the dictionary and the replacements.
struct ConversationContextDump {
  std::vector<std::string> dictionary;
  std::vector<std::pair<std::string, std::string>> replacements;

  friend bool operator==(const ConversationContextDump&, const ConversationContextDump&) = default;
};

}  // namespace dravik
