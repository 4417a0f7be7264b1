#pragma once

// One streamed request to an OpenAI-compatible chat endpoint for the conversation so far, with
// the answer posted as chunk and tool-call events as it arrives.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "conversation/pipeline.h"
#include "records/chat_records.h"

namespace dravik::conversation {

// How long a chat request may wait for its connection, and for each piece of the answer.
struct ChatTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds idle{60'000};  // the service API and endpoints elsewhere
  // The local language-model server and models at a loopback address: a model on the CPU may
  // read a long prompt for minutes before its first word.
  std::chrono::milliseconds local_idle{600'000};
};

// What the user reads when the language model did not answer at all; the listener adds where
// the dictation was kept.
inline constexpr const char* kModelNotReached =
    "Failed to get OpenAI response: the language model could not be reached. Check the network "
    "connection, then try again.";

// What the user reads when the service refused a request that went without a sign-in.
inline constexpr const char* kNotSignedIn =
    "The service refused the request because you are not signed in. Sign in again in the "
    "onboarding window, or, when your sign-in is kept in the keyring, unlock the keyring (or "
    "start it) and Dravik signs you in by itself.";

struct LlmRoundInputs {
  Generation generation = 0;
  std::vector<llm::ChatCompletionMessage> messages;  // system message first
  std::string model;                                 // may be empty
  std::string base_url;                              // "/chat/completions" is appended
  bool offer_tools = false;
  // The whole "Authorization" value; none sends no such header.
  std::optional<std::string> authorization;
  std::chrono::milliseconds connect_timeout = ChatTimeouts{}.connect;
  std::chrono::milliseconds idle_timeout = ChatTimeouts{}.idle;
};

enum class RoundOutcome {
  // The answer ended (also when the connection broke off: what came was posted); the caller
  // posts the success, or an error when the answer held neither text nor a tool call.
  Finished,
  Reported,    // the request failed and the round posted the error itself
  Superseded,  // a reset moved the generation on: the request was cancelled, nothing posted
};

struct RoundResult {
  RoundOutcome outcome = RoundOutcome::Finished;
  bool gave_text = false;        // at least one non-empty text delta was posted
  bool gave_tool_calls = false;  // at least one tool call was posted
};

// Lists the tools, sends the request and posts ActionTransformationChunk and
// ActionTransformationToolCall while the job's generation is current; blocks until the answer
// has ended.
RoundResult run_llm_round(LlmRoundInputs inputs);

// The tools of every running MCP server, through tool_servers(); none when no MCP feature is
// installed. Logs how many were found.
std::vector<McpTool> list_mcp_tools();

// The function tool offered to the model for one MCP tool: its name is the server's key, "--"
// and the tool's name.
nlohmann::json mcp_tools_to_openai_tools(const McpTool& tool);

}  // namespace dravik::conversation
