/*
 * Carries out the model events: it starts, cancels and finishes downloads, deletes cached files
 * and edits the user's own conversation models. handle_models_event picks the handler by event
 * type, and the handlers report through the returned Status. Transfers run on detached threads;
 * transcription threads come back with a success or error event, while conversation threads send
 * an event on success only. Lists are read from a copy of the state, but changed only inside
 * update_state, where the entry is looked up afresh.
 */
#include "models/models_listener.h"

#include <array>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
#include "log/modules.h"
#include "models/local_transcription.h"
#include "models/model_cache.h"
#include "models/model_downloads.h"
#include "state/state.h"

namespace dravik::models {
namespace fs = std::filesystem;
namespace {

// Deletion goes by this list of exact names, not by the entry's is_local flag; a transcription
// model not named here is refused.
constexpr std::array<std::string_view, 3> kDeletableTranscriptionModels = {
    "ggml-tiny.bin", "ggml-base.bin", "ggml-small.bin"};

// Looks the entry up inside the update, because the list may have changed since the caller read
// its copy. An unknown model gives an error and changes nothing.
Status set_transcription_state(const std::string& model, DownloadState download) {
  return update_state([&](AppStateContext& state) -> Status {
    auto* entry = find_model(state.models_context.transcription_models, model);
    if (entry == nullptr) return Error{"Failed to find transcription model"};
    entry->download_state = std::move(download);
    return Ok{};
  });
}

// Counterpart of set_transcription_state for the conversation list, with the same rule for an
// unknown model.
Status set_conversation_state(const std::string& model, DownloadState download) {
  return update_state([&](AppStateContext& state) -> Status {
    auto* entry = find_model(state.models_context.conversation_models, model);
    if (entry == nullptr) return Error{"Failed to find conversation model"};
    entry->download_state = std::move(download);
    return Ok{};
  });
}

Status download_transcription(const std::string& model) {
  const AppStateContext copy = get_state();
  const auto* entry = find_model(copy.models_context.transcription_models, model);
  if (entry == nullptr) return Error{"Failed to find transcription model"};
  // A service model has no file; asking for one could only end in a failed download.
  if (!entry->is_local) return Error{"Cannot download cloud transcription model: " + model};
  auto token = register_download(model);
  // A repeated request counts as success and leaves the running download and its state untouched.
  if (!token) {
    models_log().info("Download of {} is already running", model);
    return Ok{};
  }
  if (Status marked = set_transcription_state(model, download_state::Downloading{0.0});
      !marked.ok()) {
    forget_download(model, *token);
    return marked;
  }
  if (Status started = launch_detached(download_transcription_model, model, *token); !started) {
    // No thread exists to remove the entry, so it is removed here; left behind, it would make
    // later requests for this model look like a download already running.
    forget_download(model, *token);
    models_log().error("Cannot start the download of {}: {}", model, started.error());
    (void)set_transcription_state(model, download_state::Error{"Cannot start the download"});
    return make_error("Cannot start the download of " + model);
  }
  return Ok{};
}

// Follows the same order as download_transcription: register, mark, launch, and undo the
// registration when a step fails.
Status download_conversation(const std::string& model) {
  const AppStateContext copy = get_state();
  // The pointer leads into the local copy, so it stays valid through the function whatever happens
  // to the live list.
  const auto* entry = find_model(copy.models_context.conversation_models, model);
  if (entry == nullptr) return Error{"Failed to find conversation model"};
  if (!entry->is_local) return Error{"Cannot download cloud conversation model: " + model};
  auto token = register_download(model);
  if (!token) {
    models_log().info("Download of {} is already running", model);
    return Ok{};
  }
  if (Status marked = set_conversation_state(model, download_state::Downloading{0.0});
      !marked.ok()) {
    forget_download(model, *token);
    return marked;
  }
  // The thread owns these values, so later edits of the state do not reach a transfer under way.
  // An empty repository is passed on as it is; the thread turns it into the model's Error state.
  ConversationModelDownload download{entry->model, entry->repository, entry->vision};
  if (Status started = launch_detached(download_conversation_model, std::move(download), *token);
      !started) {
    forget_download(model, *token);
    models_log().error("Cannot start the download of {}: {}", model, started.error());
    (void)set_conversation_state(model, download_state::Error{"Cannot start the download"});
    return make_error("Cannot start the download of " + model);
  }
  return Ok{};
}

// The file goes first and the state follows: when removal fails, the entry keeps its present
// state. A file that is already absent counts as removed, so the entry still becomes Idle.
Status delete_transcription(const std::string& model) {
  bool deletable = false;
  for (auto name : kDeletableTranscriptionModels) deletable = deletable || name == model;
  if (!deletable) return Error{"Cannot delete predefined cloud transcription model: " + model};
  if (Status removed = remove_cached_file(kWhisperRepository, model); !removed.ok()) {
    return Error{"Failed to remove transcription model: " + removed.error()};
  }
  // A loaded model whose file is gone only holds memory; a running inference keeps its copy.
  prepare_whisper_model(get_state().transcription_model);
  return set_transcription_state(model, download_state::Idle{});
}

// Predefined models are refused before anything is touched, and an entry without a repository has
// no cached file to look for. A model with a vision part has two files to remove, and the entry
// becomes Idle only after both steps succeed. As an absent file is no error, a repeat after a
// failure gets past a file already removed.
Status delete_conversation(const std::string& model) {
  if (is_predefined_conversation_model(model)) {
    return Error{"Cannot delete predefined conversation model: " + model};
  }
  const AppStateContext copy = get_state();
  const auto* entry = find_model(copy.models_context.conversation_models, model);
  if (entry == nullptr) return Error{"Failed to find conversation model"};
  if (!entry->repository) return Error{"Failed to get conversation model repository"};
  if (Status removed = remove_cached_file(*entry->repository, entry->model); !removed.ok()) {
    return Error{"Failed to remove conversation model: " + removed.error()};
  }
  if (entry->vision) {
    if (!entry->vision->repository) return Error{"Failed to get vision model repository"};
    if (Status removed = remove_cached_file(*entry->vision->repository, entry->vision->name);
        !removed.ok()) {
      return Error{"Failed to remove vision model: " + removed.error()};
    }
  }
  return set_conversation_state(model, download_state::Idle{});
}

// A custom model handles images itself, so its vision part carries the model's own name and no
// repository.
std::optional<VisionModel> own_vision(const std::string& model, bool supports_vision) {
  if (!supports_vision) return std::nullopt;
  return VisionModel{model, std::nullopt, false};
}

// Appends without looking for an equal name; with two equal entries, find_model returns the
// earlier one.
void add_custom_conversation_model(const NewConversationModel& added) {
  ConversationModel entry;
  entry.name = added.model;
  entry.model = added.model;
  entry.config = model_config::OpenAi{added.url, added.model, added.api_key, added.supports_vision,
                                      added.supports_tools};
  entry.vision = own_vision(added.model, added.supports_vision);
  entry.supports_tools = added.supports_tools;
  entry.supports_vision = added.supports_vision;
  // A service model has nothing to fetch, so it starts as Downloaded, and with is_local false
  // download_conversation refuses it.
  entry.download_state = download_state::Downloaded{};
  entry.is_local = false;
  // Fixed ratings, the same for each custom model, not derived from the given settings.
  entry.speed = 3.0;
  entry.intelligence = 4.0;
  update_state(
      [&](AppStateContext& state) { state.models_context.conversation_models.push_back(entry); });
}

// Finds the entry by its original name because the edit may rename it: original "a" with model "b"
// turns entry "a" into "b" at the same place in the list. Ratings and download state are kept.
// Local and predefined models are left unchanged, yet the result is Ok.
Status update_custom_conversation_model(const UpdateConversationModel& update) {
  return update_state([&](AppStateContext& state) -> Status {
    auto* entry = find_model(state.models_context.conversation_models, update.original_model);
    if (entry == nullptr) return Error{"Failed to find conversation model to update"};
    if (entry->is_local || is_predefined_conversation_model(update.original_model)) return Ok{};
    entry->name = update.model;
    entry->model = update.model;
    entry->config = model_config::OpenAi{update.url, update.model, update.api_key,
                                         update.supports_vision, update.supports_tools};
    entry->supports_tools = update.supports_tools;
    entry->supports_vision = update.supports_vision;
    entry->vision = own_vision(update.model, update.supports_vision);
    return Ok{};
  });
}

// Only the first entry of that name is considered. If it is local, has a repository or is
// predefined, nothing is removed, and the caller gets no error.
void delete_custom_conversation_model(const std::string& model) {
  const bool removed = update_state([&](AppStateContext& state) {
    auto& list = state.models_context.conversation_models;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->model != model) continue;
      if (it->is_local || it->repository || is_predefined_conversation_model(model)) return false;
      // Erasing invalidates the iterator, so the loop must end here.
      list.erase(it);
      return true;
    }
    return false;
  });
  if (removed) models_log().info("Deleted custom conversation model: {}", model);
}

// For an unknown model neither the state nor the error list changes; otherwise both change in one
// update.
Status download_failed(const std::string& model, const std::string& message) {
  return update_state([&](AppStateContext& state) -> Status {
    auto* entry = find_model(state.models_context.transcription_models, model);
    if (entry == nullptr) return Error{"Failed to find transcription model"};
    entry->download_state = download_state::Error{message};
    state.errors.push_back(new_app_error(fmt::format("Failed to download {}: {}", model, message)));
    return Ok{};
  });
}

}  // namespace

// An event has one type, so at most one branch applies; events of other types pass through as Ok.
Status handle_models_event(const Event& event, AppHandle&) {
  if (auto* e = std::get_if<events::ActionDownloadTranscriptionModel>(&event)) {
    return download_transcription(e->value);
  }
  if (auto* e = std::get_if<events::ActionDownloadConversationModel>(&event)) {
    return download_conversation(e->value);
  }
  if (auto* e = std::get_if<events::ActionCancelDownloadTranscriptionModel>(&event)) {
    // The transfer has ended already or never ran, so the state it left must not be replaced by
    // Idle.
    if (!cancel_download(e->value)) return Ok{};
    // The partial file stays for a later download to continue.
    DownloadState now = download_state::Idle{};
    // The cancel can come after the file was completed but before its thread left the registry;
    // the cache then decides between Downloaded and Idle.
    if (cached_file(kWhisperRepository, e->value)) now = download_state::Downloaded{};
    return set_transcription_state(e->value, now);
  }
  if (auto* e = std::get_if<events::ActionCancelDownloadConversationModel>(&event)) {
    if (!cancel_download(e->value)) return Ok{};
    return set_conversation_state(e->value, download_state::Idle{});
  }
  if (auto* e = std::get_if<events::ActionDeleteTranscriptionModel>(&event)) {
    return delete_transcription(e->value);
  }
  if (auto* e = std::get_if<events::ActionDeleteConversationModel>(&event)) {
    return delete_conversation(e->value);
  }
  if (auto* e = std::get_if<events::DownloadTranscriptionModelSuccess>(&event)) {
    Status marked = set_transcription_state(e->value, download_state::Downloaded{});
    // The chosen model may just have arrived, or come anew under the same name.
    if (marked.ok()) prepare_whisper_model(get_state().transcription_model);
    return marked;
  }
  if (auto* e = std::get_if<events::DownloadTranscriptionModelError>(&event)) {
    // The event carries a pair: the model, then the message.
    return download_failed(e->first, e->second);
  }
  if (auto* e = std::get_if<events::DownloadConversationModelSuccess>(&event)) {
    return set_conversation_state(e->value, download_state::Downloaded{});
  }
  if (auto* e = std::get_if<events::ActionAddConversationModel>(&event)) {
    add_custom_conversation_model(e->value);
    return Ok{};
  }
  if (auto* e = std::get_if<events::ActionUpdateConversationModel>(&event)) {
    return update_custom_conversation_model(e->value);
  }
  if (auto* e = std::get_if<events::ActionDeleteCustomConversationModel>(&event)) {
    delete_custom_conversation_model(e->value);
    return Ok{};
  }
  if (auto* e = std::get_if<events::ActionChangeTranscriptionModel>(&event)) {
    // Loaded in the background, so that the first dictation with it does not wait for it.
    prepare_whisper_model(e->value);
    return Ok{};
  }
  return Ok{};
}

}  // namespace dravik::models
