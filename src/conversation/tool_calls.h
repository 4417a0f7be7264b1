#pragma once

// The model's tool calls run on the MCP servers, and the round that follows their results.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/pipeline.h"

namespace dravik::conversation {

// More follow-up rounds than this in one transformation end it with an error: a model that keeps
// calling tools would otherwise run forever.
inline constexpr int kMaxFollowUpRounds = 16;

// Calls the tool and posts ActionTransformationToolCallResult with what it answered, or with
// "Error calling tool: " and the failure.
void run_tool_call_thread(ToolCallJob job);

// One more round with the tool results, at the endpoint of the model's configuration.
void run_follow_up_transformation_thread(FollowUpJob job);

// The result text the model receives: the "tools/call" result as compact JSON, or the error.
std::string tool_result_content(const Result<McpToolResult>& result);

// The follow-up rounds the conversation has had since the user's last message: one per batch
// of tool calls.
int follow_up_rounds(const std::vector<ConversationMessage>& conversation);

// The text in double quotes with quotes, backslashes and control characters escaped, as error
// texts and log lines show names and paths.
std::string debug_quoted(std::string_view text);

void start_tool_call(ToolCallJob job);
void start_follow_up(FollowUpJob job);

}  // namespace dravik::conversation
