/*
 * Turns a transcript or typed message into a chat request, or into a paste when no persona or
 * model is selected. start_transformation records the user's turn in the shared state and copies
 * the conversation; a detached thread then finds the model, chooses the endpoint and credentials,
 * builds the messages and runs the round. The round's outcome goes back as an event carrying the
 * generation, which marks the work a result belongs to. The endpoint, message and outcome helpers
 * here also serve the rounds that follow tool calls.
 */
#include "conversation/transformation.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <thread>

#include "base/thread.h"
#include "base/utf8.h"
#include "conversation/generation.h"
#include "conversation/log.h"
#include "conversation/text_output.h"
#include "llm/http_client.h"
#include "llm/openai_client.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

constexpr const char* kModelNotFound =
    "Transformation model not found. Please pick a model in the settings.";
constexpr const char* kNoAnswer = "The model gave no answer. Please try again.";
constexpr const char* kNothingHeard = "Nothing was heard. Please speak again.";

// Empty text counts as blank, since all_of holds for an empty range. The unsigned char parameter
// matters: isspace is undefined for the negative values a plain char can take in UTF-8 text.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

bool is_system_text(const ConversationMessage& message) {
  const auto* text = std::get_if<ConversationTextMessage>(&message);
  return text != nullptr && text->role == "system";
}

ConversationTextMessage text_message(std::string role, std::string text,
                                     std::optional<std::string> audio_file_path = std::nullopt) {
  return ConversationTextMessage{std::move(audio_file_path),
                                 std::move(role),
                                 {llm::ChatCompletionMessageContentText{std::move(text)}},
                                 utc_now()};
}

llm::ChatCompletionTextMessage chat_text(std::string role, std::string text) {
  return llm::ChatCompletionTextMessage{
      std::move(role), {llm::ChatCompletionMessageContentText{std::move(text)}}, utc_now()};
}

}  // namespace

// Callers have already set the conversation to a busy state, and nothing but the thread would post
// the result that ends it, so a failed launch cannot be passed over.
void spawn_detached(std::function<void()> work) {
  if (!launch_detached(std::move(work))) fatal("failed to spawn thread");
}

std::optional<std::string> authorization_for(const std::string& url,
                                             const std::optional<std::string>& api_key,
                                             const std::optional<std::string>& account_token,
                                             const OutputContext& context) {
  // The user's own key wins even where the URL is the service's. An empty key counts as none, so a
  // cleared settings field falls through to the origin test.
  if (api_key && !api_key->empty()) return llm::bearer_authorization(api_key);
  if (llm::same_origin(url, context.service_api_base)) {
    return llm::bearer_authorization(account_token);
  }
  // The account token stops here: an endpoint of another origin without its own key is asked with
  // no credentials.
  return std::nullopt;
}

std::chrono::milliseconds chat_idle_timeout(const std::string& url, const OutputContext& context) {
  // The service keeps its own limit wherever it runs.
  if (llm::same_origin(url, context.service_api_base)) return context.chat_timeouts.idle;
  if (llm::is_loopback_url(url)) return context.chat_timeouts.local_idle;
  return context.chat_timeouts.idle;
}

RoundEndpoint first_round_endpoint(const ConversationModel& model,
                                   const std::optional<std::string>& account_token,
                                   const OutputContext& context) {
  if (model.is_local) {
    // The empty model name, the false tools flag and the missing authorization belong together:
    // the local server is asked with messages alone.
    return RoundEndpoint{context.local_server_base, "", false, std::nullopt,
                         chat_idle_timeout(context.local_server_base, context)};
  }
  if (!is_predefined_conversation_model(model.model)) {
    // The service knows only its own models: one the user added lives at its own endpoint.
    return follow_up_endpoint(model, account_token, context);
  }
  std::string base = context.service_api_base + "/v1";
  // No key is passed, so the header can come from the account token alone, through the origin test
  // in authorization_for.
  return RoundEndpoint{base, model.model, true,
                       authorization_for(base, std::nullopt, account_token, context),
                       chat_idle_timeout(base, context)};
}

// Also used for the first round of a model the user added. The configuration must hold the OpenAi
// kind; std::get throws for another one.
RoundEndpoint follow_up_endpoint(const ConversationModel& model,
                                 const std::optional<std::string>& account_token,
                                 const OutputContext& context) {
  const auto& config = std::get<model_config::OpenAi>(model.config);
  return RoundEndpoint{config.url, config.model, config.supports_tools,
                       authorization_for(config.url, config.api_key, account_token, context),
                       chat_idle_timeout(config.url, context)};
}

std::vector<llm::ChatCompletionToolCall> tool_calls_to_chat(const std::vector<ToolCall>& calls) {
  std::vector<llm::ChatCompletionToolCall> out;
  out.reserve(calls.size());
  // The server and tool names are joined into one: client `files` with tool `read` becomes
  // `files--read`. The ids are kept, since the tool results refer to their calls by them.
  for (const ToolCall& call : calls) {
    // The model sees its own call again as it made it; the chat client sends "{}" for an empty
    // arguments text, which endpoints refuse.
    out.push_back(llm::ChatCompletionToolCall{
        call.id,
        "function",
        {call.function.client_name + "--" + call.function.name, call.function.arguments}});
  }
  return out;
}

// Gives one chat message per conversation message, in the same order, so tool results stay behind
// the calls they answer. The last branch takes whatever is neither text nor a tool call, so a new
// message kind would land there and must have its fields or fail to compile.
std::vector<llm::ChatCompletionMessage> conversation_messages_to_chat(
    const std::vector<ConversationMessage>& conversation) {
  std::vector<llm::ChatCompletionMessage> out;
  out.reserve(conversation.size());
  for (const ConversationMessage& message : conversation) {
    std::visit(
        [&](const auto& m) {
          using Kind = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<Kind, ConversationTextMessage>) {
            out.push_back(llm::ChatCompletionTextMessage{m.role, m.content, m.created_at});
          } else if constexpr (std::is_same_v<Kind, ConversationToolCallMessage>) {
            out.push_back(
                llm::ChatCompletionToolCallMessage{m.role, tool_calls_to_chat(m.tool_calls)});
          } else {
            out.push_back(
                llm::ChatCompletionToolCallResultMessage{m.role, m.content, m.tool_call_id});
          }
        },
        message);
  }
  return out;
}

// Examples become user and assistant pairs right after the first system message, ahead of the real
// turns. System, user with one complete example gives system, example question, example answer,
// user. They go into the request alone, not into the stored conversation, so they are added again
// for each round.
std::vector<llm::ChatCompletionMessage> build_chat_messages(
    const std::vector<ConversationMessage>& conversation, const std::optional<Persona>& persona) {
  std::vector<llm::ChatCompletionMessage> messages = conversation_messages_to_chat(conversation);
  if (!persona) return messages;
  auto system = std::find_if(messages.begin(), messages.end(), [](const auto& message) {
    const auto* text = std::get_if<llm::ChatCompletionTextMessage>(&message);
    return text != nullptr && text->role == "system";
  });
  // Without a system message the examples have no place and are left out.
  if (system == messages.end()) return messages;
  std::vector<llm::ChatCompletionMessage> examples;
  for (const PersonaExample& example : persona->examples) {
    // Half an example would break the alternation of user and assistant, so a pair with either
    // side blank is dropped whole.
    if (is_blank(example.question) || is_blank(example.answer)) continue;
    examples.push_back(chat_text("user", example.question));
    examples.push_back(chat_text("assistant", example.answer));
  }
  // The examples were gathered in a vector of their own because inserting may reallocate
  // `messages`, after which `system` could no longer be used.
  messages.insert(system + 1, examples.begin(), examples.end());
  return messages;
}

std::vector<llm::ChatCompletionMessage> build_chat_messages(
    const std::vector<ConversationMessage>& conversation) {
  // The persona active now, which may differ from the one that began the transformation.
  return build_chat_messages(conversation, get_state().active_persona);
}

// Returns a copy taken from a state snapshot, so the caller can use it without the lock while the
// settings change.
std::optional<ConversationModel> find_conversation_model(const std::string& model_id) {
  AppStateContext state = get_state();
  for (const ConversationModel& model : state.models_context.conversation_models) {
    if (model.model == model_id) return model;
  }
  return std::nullopt;
}

LlmRoundInputs round_inputs(Generation generation,
                            const std::vector<ConversationMessage>& conversation,
                            const RoundEndpoint& endpoint) {
  return LlmRoundInputs{generation,
                        build_chat_messages(conversation),
                        endpoint.model,
                        endpoint.base_url,
                        endpoint.offer_tools,
                        endpoint.authorization,
                        output_context().chat_timeouts.connect,
                        endpoint.idle_timeout};
}

void report_missing_model(Generation generation) {
  update_state([&](AppStateContext& state) {
    // Tested under the state lock: a reset moves the generation on before its own update.
    if (current_generation() != generation) return;
    state.errors.push_back(new_app_error(kModelNotFound));
    state.conversation_context.state = ConversationState::Idle;
    // Pending ids left behind would belong to a transformation that has ended.
    state.conversation_context.pending_tool_call_ids.clear();
  });
}

// A Finished round leads to one event: an error if it was empty, success otherwise. The other two
// outcomes post nothing, since the round has already reported its failure or newer work has
// replaced it.
void post_round_outcome(Generation generation, const RoundResult& result) {
  switch (result.outcome) {
    case RoundOutcome::Finished:
      // A tool call without text is a normal answer, so both flags must be false before the round
      // counts as empty.
      if (!result.gave_text && !result.gave_tool_calls) {
        // Nothing would end the transformation otherwise: say so and go back to Idle.
        conversation_log().warn("The model's answer held neither text nor a tool call");
        if (!post_result(generation, events::ActionTransformationError{kNoAnswer}).ok()) {
          fatal("Failed to process transformation error event");
        }
        return;
      }
      if (!post_result(generation, events::ActionTransformationSuccess{}).ok()) {
        fatal("Failed to process transformation success event");
      }
      return;
    case RoundOutcome::Reported:
    case RoundOutcome::Superseded:
      return;
  }
}

void run_transformation_thread(Generation generation, std::string model_id,
                               std::vector<ConversationMessage> conversation) {
  // The thread received just the identifier, and the model may have been removed from the settings
  // since the job started, so it is looked up here and its absence reported to the user.
  std::optional<ConversationModel> model = find_conversation_model(model_id);
  if (!model) {
    report_missing_model(generation);
    return;
  }
  std::optional<std::string> token = get_state().account_context.account.token;
  RoundEndpoint endpoint = first_round_endpoint(*model, token, output_context());
  post_round_outcome(generation, run_llm_round(round_inputs(generation, conversation, endpoint)));
}

void start_transformation(TransformationJob job) {
  // A dictation that heard nothing gives nothing to paste: the clipboard keeps what the person
  // had there.
  if (!job.without_audio && is_blank(job.text)) {
    update_state([&](AppStateContext& state) {
      if (current_generation() != job.generation) return;
      state.conversation_context.state = ConversationState::Idle;
      state.errors.push_back(new_app_error(kNothingHeard));
    });
    return;
  }
  struct Started {
    bool transform = false;
    std::string model_id;
    std::vector<ConversationMessage> conversation;
  };
  // Everything happens in one update, so the choice of path, the new state, the recorded turn and
  // the copied conversation agree with each other. The lambda's return value carries out what the
  // thread needs.
  Started started = update_state([&](AppStateContext& state) {
    ConversationContext& context = state.conversation_context;
    context.pending_tool_call_ids.clear();
    const std::optional<Persona> persona = state.active_persona;
    Started out;
    // Both are needed: a model without a persona, or a persona without a model, leads to the
    // paste.
    out.transform = state.conversation_model.has_value() && persona.has_value();
    if (out.transform) {
      context.state = ConversationState::Transforming;
      out.model_id = *state.conversation_model;
    } else {
      context.state = ConversationState::Idle;
      // This call only queues the paste and returns, so the state lock is not held while modifier
      // keys are awaited. The app pointer must be set by now, as it is dereferenced here.
      run_paste_on_main_thread(job.text, *output_context().app);
    }
    context.transcription_text = job.text;
    // The system prompt is added once per conversation, at the front. A later turn finds it there
    // and keeps it, even if another persona has become active since.
    if (persona &&
        std::none_of(context.conversation.begin(), context.conversation.end(), is_system_text)) {
      context.conversation.insert(context.conversation.begin(),
                                  text_message("system", persona->system_prompt));
    }
    std::optional<std::string> audio;
    // A typed message gets no audio path; the context may still hold the path of an earlier
    // recording.
    if (!job.without_audio) audio = context.current_audio_file_path;
    context.conversation.push_back(text_message("user", job.text, std::move(audio)));
    // Copied after the system prompt and the user's turn went in, so the request holds both. The
    // thread works on this copy, and later changes to the live conversation do not reach it.
    if (out.transform)
      out.conversation.assign(context.conversation.begin(), context.conversation.end());
    return out;
  });
  // On the paste path the turn is recorded as well, but no thread is started.
  if (!started.transform) return;
  spawn_detached([generation = job.generation, model_id = std::move(started.model_id),
                  conversation = std::move(started.conversation)]() mutable {
    run_transformation_thread(generation, std::move(model_id), std::move(conversation));
  });
}

}  // namespace dravik::conversation
