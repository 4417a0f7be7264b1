#pragma once

// The work the conversation listener hands to other threads: transcription, transformation,
// tool calls, text output and captures. The listener only decides when; these do the work and
// report back by posting events. Each entry is filled in at start-up by the feature that owns
// it; an entry that is empty makes the listener report the feature as unavailable.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/conversation.h"
#include "records/languages.h"

namespace dravik::conversation {

// Every transcription and transformation carries the generation that was current when it
// started. A reset or a new dictation moves the generation on; whatever an older one posts
// afterwards (a chunk, a tool call, a success) is dropped, so it cannot merge into a newer answer.
using Generation = std::uint64_t;

class StopReport;

struct TranscriptionJob {
  Generation generation = 0;
  std::string model_id;
  std::string audio_path;  // the microphone file while `stop_report` is set
  Language language = Language::Auto;
  // The stopped recording's: its mix, once reported in time, is transcribed instead.
  std::shared_ptr<const StopReport> stop_report;
};

struct TransformationJob {
  Generation generation = 0;
  std::string text;
  bool without_audio = false;  // a typed message: the user message carries no recording
};

struct ToolCallJob {
  Generation generation = 0;
  std::string arguments;  // JSON text as the model sent it
  std::string client_name;
  std::string tool_name;
  std::string tool_call_id;
};

struct FollowUpJob {
  Generation generation = 0;
  std::string model_id;
  std::vector<ConversationMessage> conversation;
};

struct ConversationPipeline {
  // Starts the transcription thread; it posts ActionTranscriptionSuccess or
  // ActionTranscriptionError.
  std::function<void(TranscriptionJob)> start_transcription_thread;
  // Builds the persona's request and starts the transformation thread (or pastes at once when
  // no persona or conversation model is set).
  std::function<void(TransformationJob)> start_transformation;
  // Runs one tool call on a thread of its own; it posts ActionTransformationToolCallResult.
  std::function<void(ToolCallJob)> start_tool_call;
  // Starts the round that follows the last tool result.
  std::function<void(FollowUpJob)> start_follow_up;
  // Puts the text on the clipboard and pastes it into the focused application, on the main loop.
  std::function<void(std::string)> paste_on_main_thread;
  std::function<Status(const std::string&)> copy_to_clipboard;
  // Captures the screen on a thread of its own and adds it to the conversation as an image.
  std::function<void()> start_screenshot;
  // Adds the text selected in the focused application to the conversation.
  std::function<void()> copy_selected_text;
};

// One tool of a running MCP server, tagged with the server's key.
struct McpTool {
  std::string client_name;
  std::string name;
  std::optional<std::string> description;
  std::string input_schema;  // JSON object text
};

// What a "tools/call" answered, unchanged: its content list and its optional error flag.
struct McpToolResult {
  std::string content;  // JSON array text
  std::optional<bool> is_error;
};

// The MCP servers as the pipeline reaches them; filled in by the MCP feature at start-up.
struct ToolServers {
  // The tools of every running server, in start order; a server that fails or does not answer
  // in time is left out.
  std::function<std::vector<McpTool>()> list_tools;
  // Calls one tool; the error text is the debug form of the failure, e.g. ClientNotFound("key").
  std::function<Result<McpToolResult>(const std::string& client_name, const std::string& tool_name,
                                      const std::optional<std::string>& arguments)>
      call_tool;
};

// The generation now current. Work whose generation differs has been superseded: it stops
// early where it can and posts nothing more.
Generation current_generation();

// The process's pipeline: set once at start-up before the conversation listener runs.
ConversationPipeline& conversation_pipeline();
ToolServers& tool_servers();

}  // namespace dravik::conversation
