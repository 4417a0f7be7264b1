#pragma once

// A transcript or a typed message turned into a request to the selected conversation model under
// the active persona's instructions, or pasted at once when there is no persona or model.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/llm_round.h"
#include "conversation/output_pipeline.h"
#include "conversation/pipeline.h"
#include "records/chat_records.h"
#include "records/models.h"
#include "records/personas.h"

namespace dravik::conversation {

// Where one round goes and what it sends there.
struct RoundEndpoint {
  std::string base_url;
  std::string model;
  bool offer_tools = false;
  std::optional<std::string> authorization;  // none: no header at all
  std::chrono::milliseconds idle_timeout{};

  friend bool operator==(const RoundEndpoint&, const RoundEndpoint&) = default;
};

// How long a round at `url` may wait for each piece of the answer: longer for a model on this
// machine than for the service or an endpoint elsewhere.
std::chrono::milliseconds chat_idle_timeout(const std::string& url, const OutputContext& context);

// A key of the user's own for the endpoint goes there; the account token goes only to the
// service API; any other endpoint (the local server included) gets no Authorization header.
std::optional<std::string> authorization_for(const std::string& url,
                                             const std::optional<std::string>& api_key,
                                             const std::optional<std::string>& account_token,
                                             const OutputContext& context);

// The first round: a local model asks the local server (no model name, no tools); a built-in
// model asks the service API under its identifier with the tools; a model the user added asks
// the endpoint of its configuration with its own key.
RoundEndpoint first_round_endpoint(const ConversationModel& model,
                                   const std::optional<std::string>& account_token,
                                   const OutputContext& context);

// The rounds after tool results: the endpoint, model name and tools flag of the configuration.
RoundEndpoint follow_up_endpoint(const ConversationModel& model,
                                 const std::optional<std::string>& account_token,
                                 const OutputContext& context);

// Records the user's turn and starts the transformation thread, or pastes the text at once.
void start_transformation(TransformationJob job);

void run_transformation_thread(Generation generation, std::string model_id,
                               std::vector<ConversationMessage> conversation);

// The request messages for the conversation, with the active persona's examples after the
// system message.
std::vector<llm::ChatCompletionMessage> build_chat_messages(
    const std::vector<ConversationMessage>& conversation);
std::vector<llm::ChatCompletionMessage> build_chat_messages(
    const std::vector<ConversationMessage>& conversation, const std::optional<Persona>& persona);

std::vector<llm::ChatCompletionMessage> conversation_messages_to_chat(
    const std::vector<ConversationMessage>& conversation);
// Each call with the name the model knows ("<server>--<tool>") and its arguments as stored.
std::vector<llm::ChatCompletionToolCall> tool_calls_to_chat(const std::vector<ToolCall>& calls);

// The inputs of a round at `endpoint` with the request messages of `conversation`.
LlmRoundInputs round_inputs(Generation generation,
                            const std::vector<ConversationMessage>& conversation,
                            const RoundEndpoint& endpoint);

// What the thread's caller posts once a round has ended; nothing when the round was superseded
// or reported its own failure.
void post_round_outcome(Generation generation, const RoundResult& result);

// The conversation model by identifier: the first entry whose `model` equals it.
std::optional<ConversationModel> find_conversation_model(const std::string& model_id);

// The user-visible error of a transformation whose model is gone; the conversation returns to
// Idle. Skipped when the generation has moved on.
void report_missing_model(Generation generation);

// Starts a detached thread; a thread that cannot be made is fatal.
void spawn_detached(std::function<void()> work);

}  // namespace dravik::conversation
