/*
 * Runs the model's tool calls and starts the round that follows their results. A tool call job has
 * its arguments checked, goes to the server named in it, and ends as a result event tagged with
 * the job's generation, whether the tool answered or failed. A follow-up job first counts the
 * rounds since the user's last message, then looks the model up again and runs one more round at
 * its configured endpoint. Both kinds of job run on detached threads of their own.
 */
#include "conversation/tool_calls.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "conversation/generation.h"
#include "conversation/log.h"
#include "conversation/transformation.h"
#include "json/node.h"
#include "json/text_writer.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

// The arguments as the MCP call takes them: an object's text, or none for null (and for the
// empty text some models send for a call without parameters).
Result<std::optional<std::string>> call_arguments(const std::string& text) {
  if (is_blank(text)) return std::optional<std::string>();
  auto parsed = json::parse_text(text);
  if (!parsed) return Error{"InvalidArguments(\"the arguments are not JSON\")"};
  if (parsed->is(json::Node::Type::Null)) return std::optional<std::string>();
  // Valid JSON is not enough: `[1]` or `"x"` parses but is refused here, before a server is asked.
  if (!parsed->is(json::Node::Type::Object)) {
    return Error{"InvalidArguments(\"the arguments are not a JSON object\")"};
  }
  // The model's own text is passed on unchanged; the parsed tree serves the checks alone.
  return std::optional<std::string>(text);
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  json::append_debug_string(out, text);
  return out;
}

// The content is spliced in unquoted, so it must already be JSON text. With content `[]` and
// is_error true the result is `{"content":[],"isError":true}`; an unset is_error leaves the field
// out instead of writing false.
std::string tool_result_content(const Result<McpToolResult>& result) {
  if (!result) return "Error calling tool: " + result.error();
  std::string content = "{\"content\":" + result->content;
  if (result->is_error) content += *result->is_error ? ",\"isError\":true" : ",\"isError\":false";
  return content + "}";
}

// Walks back from the newest message and stops at the first user text. For user, call, result,
// result, call, result it returns 2: one call message counts once, however many tools it names.
int follow_up_rounds(const std::vector<ConversationMessage>& conversation) {
  int rounds = 0;
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (const auto* text = std::get_if<ConversationTextMessage>(&*it);
        text && text->role == "user") {
      break;
    }
    if (std::holds_alternative<ConversationToolCallMessage>(*it)) ++rounds;
  }
  return rounds;
}

void run_tool_call_thread(ToolCallJob job) {
  // This error stands unless something replaces it, so it is what the model reads when no
  // call_tool is installed.
  Result<McpToolResult> answer = Error{"ClientNotFound(" + debug_quoted(job.client_name) + ")"};
  auto arguments = call_arguments(job.arguments);
  if (!arguments) {
    answer = Error{arguments.error()};
  } else if (tool_servers().call_tool) {
    answer = tool_servers().call_tool(job.client_name, job.tool_name, *arguments);
  }
  if (!answer)
    conversation_log().warn("Tool {}--{} failed: {}", job.client_name, job.tool_name,
                            answer.error());
  ToolCallResult result{job.tool_call_id, tool_result_content(answer), utc_now()};
  // Failures are posted too, as text for the model, so the call still gets its answer.
  if (!post_result(job.generation, events::ActionTransformationToolCallResult{std::move(result)})
           .ok()) {
    fatal(answer ? "Failed to process transformation tool call result event"
                 : "Failed to process transformation error event");
  }
}

void run_follow_up_transformation_thread(FollowUpJob job) {
  // Exactly 16 rounds still pass; the 17th call message ends the transformation with an error.
  if (follow_up_rounds(job.conversation) > kMaxFollowUpRounds) {
    conversation_log().error("The model called tools for {} rounds; the transformation stops",
                             kMaxFollowUpRounds);
    std::string message = fmt::format(
        "The model kept calling tools and was stopped after {} rounds.", kMaxFollowUpRounds);
    if (!post_result(job.generation, events::ActionTransformationError{std::move(message)}).ok()) {
      fatal("Failed to process transformation error event");
    }
    return;
  }
  std::optional<ConversationModel> model = find_conversation_model(job.model_id);
  if (!model) {
    report_missing_model(job.generation);
    return;
  }
  // The token is read anew for each round, so a change of account during a tool call takes effect
  // here.
  std::optional<std::string> token = get_state().account_context.account.token;
  RoundEndpoint endpoint = follow_up_endpoint(*model, token, output_context());
  post_round_outcome(job.generation,
                     run_llm_round(round_inputs(job.generation, job.conversation, endpoint)));
}

void start_tool_call(ToolCallJob job) {
  spawn_detached([job = std::move(job)]() mutable { run_tool_call_thread(std::move(job)); });
}

void start_follow_up(FollowUpJob job) {
  spawn_detached(
      [job = std::move(job)]() mutable { run_follow_up_transformation_thread(std::move(job)); });
}

}  // namespace dravik::conversation
