/*
 * Runs the transfer of local model files on background threads and keeps the model entries in the
 * application state in step with them. A download is registered under its model name, and its
 * cancel token is shared by the registry, the thread and the progress sink. Bytes arriving in the
 * sink become a fraction written to the state. At the end the thread leaves the registry first,
 * then looks at the token, and reports success or failure only when it was not cancelled.
 */
#include "models/model_downloads.h"

#include <cmath>
#include <map>
#include <mutex>

#include "log/log.h"
#include "log/modules.h"
#include "models/model_cache.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::models {
namespace {

// Transcription and conversation downloads share this one map, keyed by model identifier. An entry
// lives until forget_download or cancel_download erases it, and the mutex guards each access.
struct Registry {
  std::mutex mutex;
  std::map<std::string, llm::CancelToken> running;
};

Registry& registry() {
  static Registry r;
  return r;
}

void post(Event event) {
  if (!send_event(std::move(event)).ok()) {
    fatal_error(models_log(), "Failed to process event");
  }
}

// Conversation models have no error event: the thread shows the failure itself.
void conversation_download_failed(const std::string& model, const std::string& message) {
  models_log().error("{}: {}", message, model);
  update_state([&](AppStateContext& state) {
    // The entry may have left the list while the transfer ran; the error is still pushed for the
    // user to see.
    if (auto* entry = find_model(state.models_context.conversation_models, model)) {
      entry->download_state = download_state::Error{message};
    }
    state.errors.push_back(new_app_error(fmt::format("{}: {}", message, model)));
  });
}

}  // namespace

ModelDownloadProgress::ModelDownloadProgress(std::string model, DownloadPart part,
                                             llm::CancelToken cancel)
    : model_(std::move(model)), cancel_(std::move(cancel)), part_(part) {}

void ModelDownloadProgress::start(std::uint64_t total_bytes) { total_bytes_ = total_bytes; }

void ModelDownloadProgress::report(std::uint64_t bytes) {
  downloaded_bytes_ += bytes;
  const double fraction =
      static_cast<double>(downloaded_bytes_) / static_cast<double>(total_bytes_);
  // With 1000 bytes in pieces of 30, the write comes at 60 (0.06), then at 120 (0.12, as 0.09 is
  // too close). The final step up to 1.0 may go unwritten; the success event sets the finished
  // state.
  if (fraction - last_progress_ > 0.05) {  // NaN (an empty file) never passes
    set_model_download_progress(*this, fraction);
    last_progress_ = fraction;
  }
}

void ModelDownloadProgress::finish() { models_log().info("Download finished"); }

void set_model_download_progress(const ModelDownloadProgress& sink, double fraction) {
  update_state([&](AppStateContext& state) {
    // Asked under the state lock, which the cancel request's own state change takes after it
    // has cancelled: either this write comes first and is overwritten, or it is not made.
    if (sink.cancelled()) return;
    auto& models = state.models_context;
    auto set = [](auto* entry, double progress) {
      if (entry != nullptr) entry->download_state = download_state::Downloading{progress};
    };
    // Two files share one bar: half of the main file shows as 0.25, half of the vision file as
    // 0.75, so the bar does not fall back when the second file starts.
    switch (sink.part()) {
      case DownloadPart::Whole:
        set(find_model(models.conversation_models, sink.model()), fraction);
        break;
      case DownloadPart::MainHalf:
        set(find_model(models.conversation_models, sink.model()), fraction * 0.5);
        break;
      case DownloadPart::VisionHalf:
        set(find_model(models.conversation_models, sink.model()), 0.5 + fraction * 0.5);
        break;
      case DownloadPart::Transcription:
        set(find_model(models.transcription_models, sink.model()), fraction);
        break;
    }
  });
}

void download_transcription_model(std::string model, llm::CancelToken cancel) {
  ModelDownloadProgress sink(model, DownloadPart::Transcription, cancel);
  auto path = download_hub_file(kWhisperRepository, model, sink, cancel);
  // Forgetting comes before the test of the token. A cancel that came earlier is seen by the test;
  // one that comes later finds no entry and leaves the state alone. Swapped, a cancel could slip
  // in between and have its state overwritten by the event.
  forget_download(model, cancel);
  if (cancel.cancelled()) return;  // the cancel request has set the state already
  if (path) {
    post(events::DownloadTranscriptionModelSuccess{model});
  } else {
    models_log().error("Download of {} failed: {}", model, path.error());
    post(events::DownloadTranscriptionModelError{model, path.error()});
  }
}

void download_conversation_model(ConversationModelDownload download, llm::CancelToken cancel) {
  const std::string& model = download.model;
  // Common exit for failures, in the same order: leave the registry, then report unless cancelled.
  auto end = [&](const std::string& message) {
    forget_download(model, cancel);
    if (!cancel.cancelled()) conversation_download_failed(model, message);
  };
  if (!download.repository) return end("Failed to get conversation model repository");
  ModelDownloadProgress main(model, download.vision ? DownloadPart::MainHalf : DownloadPart::Whole,
                             cancel);
  if (auto path = download_hub_file(*download.repository, model, main, cancel); !path) {
    return end("Failed to download conversation model (" + path.error() + ")");
  }
  // The vision file is fetched only after the main file has succeeded, under the same registry
  // entry and token, so one cancel covers both.
  if (download.vision) {
    if (!download.vision->repository) return end("Failed to get vision model repository");
    ModelDownloadProgress vision(model, DownloadPart::VisionHalf, cancel);
    if (auto path =
            download_hub_file(*download.vision->repository, download.vision->name, vision, cancel);
        !path) {
      return end("Failed to download vision model (" + path.error() + ")");
    }
  }
  forget_download(model, cancel);
  if (cancel.cancelled()) return;
  post(events::DownloadConversationModelSuccess{model});
}

std::optional<llm::CancelToken> register_download(const std::string& model) {
  // Lookup and insertion happen under one lock, so of two simultaneous requests for a model just
  // one gets a token.
  std::lock_guard lock(registry().mutex);
  if (registry().running.contains(model)) return std::nullopt;
  llm::CancelToken token;
  registry().running.emplace(model, token);
  return token;
}

// After a cancel the same model can be registered again while the old thread is still ending; its
// late call must leave the newer entry in place.
void forget_download(const std::string& model, const llm::CancelToken& token) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().running.find(model);
  // Compare by the flag they share: only the registering download removes its own entry.
  if (it != registry().running.end() && it->second.same_as(token)) registry().running.erase(it);
}

// True means a running download was cancelled and the caller now has to set the model's state.
// False means there was nothing to cancel, so the state must stay as it is.
bool cancel_download(const std::string& model) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().running.find(model);
  if (it == registry().running.end()) return false;
  it->second.cancel();
  registry().running.erase(it);
  return true;
}

}  // namespace dravik::models
