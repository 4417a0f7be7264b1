/*
 * Builds a short transcript of a history entry, asks the conversation model for a title and stores
 * the answer. start_history_title works from a state snapshot and hands a self-contained request
 * to a detached thread, where generate_history_title looks the model up again, sends the request
 * and writes the title back by entry id. No state lock is held by this code while the request
 * runs, so the entry may be gone by the time the title arrives.
 */
#include "history/history_titles.h"

#include <thread>

#include "base/thread.h"
#include "history/history_entries.h"
#include "llm/history_title.h"
#include "log/modules.h"
#include "state/state.h"

namespace dravik::history {
namespace {

constexpr std::size_t kTitleMessages = 10;
constexpr std::size_t kPartScalars = 200;
constexpr std::size_t kTranscriptScalars = 1000;

// The first `count` scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count) {
  // Counts the bytes that start a character and cuts before the one that exceeds count. With count
  // 2, "aéb" is cut at byte 3, giving "aé" and never half a character.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

}  // namespace

std::string build_title_transcript(const SharedList<ConversationMessage>& messages) {
  std::string out;
  // The limit applies before filtering: system and non-text messages use up places among the ten.
  const std::size_t count = std::min(messages.size(), kTitleMessages);
  for (std::size_t i = 0; i < count; ++i) {
    auto* text = std::get_if<ConversationTextMessage>(&messages[i]);
    if (text == nullptr || text->role == "system") continue;
    // Any role other than "user" that gets this far is labelled "Assistant".
    const char* label = text->role == "user" ? "User" : "Assistant";
    for (const auto& part : text->content) {
      auto* words = std::get_if<llm::ChatCompletionMessageContentText>(&part);
      if (words == nullptr) continue;
      if (!out.empty()) out += '\n';
      out += label;
      out += ": ";
      out += first_scalars(words->text, kPartScalars);
    }
  }
  // Labels and line breaks count too: five full user parts make 5 * 206 + 4 = 1034 characters, so
  // the last one loses 34.
  return first_scalars(out, kTranscriptScalars);
}

void start_history_title(const std::string& history_id) {
  const AppStateContext state = get_state();
  for (const auto& entry : state.history_context.history) {
    if (entry.id != history_id) continue;
    std::string transcript = build_title_transcript(entry.conversation);
    // With nothing to summarise or no model selected, the entry simply stays untitled.
    if (transcript.empty() || !state.conversation_model) return;
    // The request owns its strings, so the detached thread depends on nothing from this call.
    Status started = launch_detached(
        generate_history_title,
        HistoryTitleRequest{*state.conversation_model, std::move(transcript), history_id});
    if (!started) history_log().error("Cannot start the history title thread: {}", started.error());
    return;
  }
}

void generate_history_title(HistoryTitleRequest request) {
  // Read afresh, since the model list may have changed since the thread was started. model points
  // into this copy, which must live until the request is built.
  const AppStateContext state = get_state();
  const ConversationModel* model = nullptr;
  for (const auto& candidate : state.models_context.conversation_models) {
    if (candidate.model == request.model_id) {
      model = &candidate;
      break;
    }
  }
  if (model == nullptr) {
    history_log().error("Title generation: Conversation model not found");
    return;
  }
  const auto& config = std::get<model_config::OpenAi>(model->config);
  const HistoryOptions options = history_options();
  // The account token is read for the service API alone; the request keeps it from any other.
  std::optional<std::string> account_token;
  // A model hosted elsewhere gets its own API key but no account token.
  if (llm::same_origin(config.url, options.service_api_base)) {
    account_token = get_state().account_context.account.token;
  }
  const llm::HttpClient client(llm::HttpClientSettings{.connect_timeout = options.title_timeout,
                                                       .idle_timeout = options.title_timeout});
  // Only the transcript is moved out of request; history_id is still needed for the log and for
  // storing the title.
  auto title = llm::request_history_title(
      client, llm::TitleCompletionRequest{.service_api_base_url = options.service_api_base,
                                          .model_url = config.url,
                                          .model = config.model,
                                          .model_api_key = config.api_key,
                                          .account_token = std::move(account_token),
                                          .transcript = std::move(request.transcript)});
  if (!title) {
    history_log().error("Failed to generate title for history {}: {}", request.history_id,
                        title.error());
    return;
  }
  history_log().info("Generated title for history {}: {}", request.history_id, *title);
  set_history_title(*title, request.history_id);
}

}  // namespace dravik::history
