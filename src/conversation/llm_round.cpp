/*
 * Runs one chat request on the calling thread and turns the streamed answer into events for the
 * listener. run_llm_round collects the tools, registers a cancel token for its generation, opens
 * the stream and posts each item through post_or_die. When the generation moves on, the token is
 * cancelled and the round returns Superseded instead of reporting an error. The end of a whole
 * answer is not posted here: the caller learns it from the RoundResult.
 */
#include "conversation/llm_round.h"

#include "conversation/generation.h"
#include "conversation/log.h"
#include "json/node.h"
#include "llm/openai_client.h"
#include "log/log.h"
#include "log/modules.h"
#include "state/processor.h"

namespace dravik::conversation {
namespace {

// A result dropped for its old generation counts as success in post_result, so only a failed
// send_event ends the process.
void post_or_die(Generation generation, Event event, const char* fatal_message) {
  if (!post_result(generation, std::move(event)).ok()) fatal(fatal_message);
}

}  // namespace

std::vector<McpTool> list_mcp_tools() {
  std::vector<McpTool> tools;
  // The MCP feature asks every server at once, each with its own time-out.
  if (tool_servers().list_tools) tools = tool_servers().list_tools();
  mcp_processor_log().info("🔧 Found {} tools across all clients", tools.size());
  return tools;
}

nlohmann::json mcp_tools_to_openai_tools(const McpTool& tool) {
  // Stays an empty object when the schema does not parse: the tool is still offered, and only the
  // log tells of it.
  nlohmann::json parameters = nlohmann::json::object();
  if (auto schema = json::parse_text(tool.input_schema); schema.ok()) {
    parameters = json::node_to_value(*schema);
  } else {
    mcp_processor_log().error("The input schema of tool {}--{} is not JSON: {}", tool.client_name,
                              tool.name, schema.error());
  }
  return {{"type", "function"},
          {"function",
           {{"name", tool.client_name + "--" + tool.name},
            {"description", tool.description.value_or("")},
            {"parameters", std::move(parameters)}}}};
}

RoundResult run_llm_round(LlmRoundInputs inputs) {
  RoundResult result;
  std::vector<nlohmann::json> function_tools;
  // The tools are listed even when offer_tools is false; the request carries both the list and the
  // flag.
  for (const McpTool& tool : list_mcp_tools())
    function_tools.push_back(mcp_tools_to_openai_tools(tool));

  const Generation generation = inputs.generation;
  // Cancelled once the generation moves on: a superseded round stops and posts nothing more.
  llm::CancelToken cancel;
  // Cancels at once if the generation moved on while the tools were being listed. Its destructor
  // takes the token out of the registry on each return path.
  GenerationCanceller canceller(generation, cancel);

  llm::HttpClient client(llm::HttpClientSettings{inputs.connect_timeout, inputs.idle_timeout});
  llm::ChatCompletionRequest request{
      .endpoint = {inputs.base_url, inputs.authorization},
      .model = inputs.model,
      .messages = std::move(inputs.messages),
      .tools = std::move(function_tools),
      .offer_tools = inputs.offer_tools,
  };
  llm::ChatOpenFailure failure = llm::ChatOpenFailure::FailedStatus;
  auto stream = llm::open_chat_completion_stream(client, std::move(request), cancel, &failure);
  // Tested before the stream, because a cancelled request may also look like a failed one and must
  // not reach the user as an error.
  if (cancel.cancelled()) return {RoundOutcome::Superseded};
  if (!stream) {
    // The transport's own text ("Failed to connect to ... port ...") is for the log; the user
    // is told what happened and where the dictation is (the listener copies it).
    conversation_log().error("Error: {}", stream.error());
    say("Error: " + stream.error());
    std::string shown = stream.error();
    if (failure == llm::ChatOpenFailure::NoAnswer) shown = kModelNotReached;
    if (failure == llm::ChatOpenFailure::Unauthorized && !inputs.authorization)
      shown = kNotSignedIn;
    post_or_die(generation, events::ActionTransformationError{std::move(shown)},
                "Failed to process transformation error event");
    return {RoundOutcome::Reported};
  }

  while (auto item = stream->next()) {
    if (cancel.cancelled()) return {RoundOutcome::Superseded};
    if (auto* text = std::get_if<llm::StreamContent>(&*item)) {
      // An empty delta is posted but does not count, so an answer of nothing but empty deltas
      // leaves gave_text false.
      result.gave_text = result.gave_text || !text->text.empty();
      post_or_die(generation, events::ActionTransformationChunk{std::move(text->text)},
                  "Failed to process transformation chunk event");
    } else if (auto* call = std::get_if<llm::CompletedToolCall>(&*item)) {
      result.gave_tool_calls = true;
      post_or_die(generation, events::ActionTransformationToolCall{std::move(call->tool_call)},
                  "Failed to process transformation tool call event");
    } else {
      // A cut answer must not pass for a whole one.
      const std::string& message = std::get<llm::StreamError>(*item).message;
      conversation_log().error("Error: {}", message);
      post_or_die(generation, events::ActionTransformationError{message},
                  "Failed to process transformation error event");
      return {RoundOutcome::Reported};
    }
  }
  // A cancelled stream may end without an error item; without this test it would pass for a
  // finished answer.
  if (cancel.cancelled()) return {RoundOutcome::Superseded};
  return result;
}

}  // namespace dravik::conversation
