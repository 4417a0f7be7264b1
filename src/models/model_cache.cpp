/*
 * Finds and deletes model files in the on-disk hub cache and turns what it finds into download
 * states. A lookup goes from the cache root to the repository's folder, reads the commit in
 * refs/main and checks for the file in that commit's snapshot. Removal and the state functions
 * rest on this one lookup, so a missing ref, a rejected name and an absent file all count as not
 * cached. No result is kept here between calls; each lookup reads the disk again.
 */
#include "models/model_cache.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "log/modules.h"
#include "state/state.h"

namespace dravik::models {
namespace fs = std::filesystem;
namespace {

// A variable set to an empty string counts as unset, so model_cache_root moves on to its next
// choice.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> main_commit(const fs::path& folder) {
  std::ifstream in(folder / "refs" / "main");
  std::string commit;
  if (!in || !std::getline(in, commit)) return std::nullopt;
  // A commit names a folder; anything that could climb out of "snapshots" is not one.
  if (commit.empty() || commit.find('/') != std::string::npos || commit == "." || commit == "..") {
    return std::nullopt;
  }
  return commit;
}

// A file name from the catalogue or the store names one file inside the snapshot.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// is_symlink looks at the entry itself, while equivalent follows it to its target. A plain file, a
// dangling link or a failed check gives false.
bool links_to(const fs::path& entry, const fs::path& blob) {
  std::error_code error;
  return fs::is_symlink(entry, error) && fs::equivalent(entry, blob, error);
}

}  // namespace

// HF_HOME wins over XDG_CACHE_HOME and lacks the extra folder level: /data gives /data/hub for the
// first, /data/huggingface/hub for the second.
fs::path model_cache_root() {
  if (auto home = environment("HF_HOME")) return fs::path(*home) / "hub";
  if (auto cache = environment("XDG_CACHE_HOME")) return fs::path(*cache) / "huggingface" / "hub";
  return fs::path(environment("HOME").value_or("/")) / ".cache" / "huggingface" / "hub";
}

// "acme/tiny" becomes the folder "models--acme--tiny".
fs::path repository_folder(std::string_view repository) {
  std::string name = "models--";
  for (char c : repository) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return model_cache_root() / name;
}

std::optional<fs::path> cached_file(std::string_view repository, std::string_view file_name) {
  // Checked before the path is joined, because an absolute name would replace everything to its
  // left.
  if (!plain_file_name(file_name)) return std::nullopt;
  const fs::path folder = repository_folder(repository);
  auto commit = main_commit(folder);
  if (!commit) return std::nullopt;
  fs::path file = folder / "snapshots" / *commit / std::string(file_name);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;  // follows the link to the blob
  return file;
}

Status remove_cached_file(std::string_view repository, std::string_view file_name) {
  auto file = cached_file(repository, file_name);
  if (!file) return Ok{};
  std::error_code error;
  fs::path blob;
  // The blob must be resolved while the link still exists. For a regular file it stays empty, and
  // removing that file is the whole job.
  if (fs::is_symlink(*file, error)) blob = fs::canonical(*file, error);
  error.clear();
  // remove returns false without an error when the file is already gone, which counts as success.
  if (!fs::remove(*file, error) && error) return Error{error.message()};
  if (blob.empty()) return Ok{};

  // The blob is freed once no snapshot links to it any more.
  const fs::path snapshots = repository_folder(repository) / "snapshots";
  for (auto it = fs::recursive_directory_iterator(snapshots, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (links_to(it->path(), blob)) return Ok{};
  }
  error.clear();
  // A failure here is only logged: the snapshot entry is gone, so cached_file no longer finds the
  // model.
  if (!fs::remove(blob, error) && error) {
    models_log().warn("Could not free {}: {}", blob.string(), error.message());
  }
  return Ok{};
}

Result<std::string> cached_transcription_model_path(const std::string& model_id) {
  auto file = cached_file(kWhisperRepository, model_id);
  if (!file) return Error{"Failed to get transcription model"};
  return file->string();
}

DownloadState transcription_model_cache_state(const TranscriptionModel& model) {
  // A model that is not local needs no file, so it is reported as ready.
  if (!model.is_local) return download_state::Downloaded{};
  if (cached_file(kWhisperRepository, model.model)) return download_state::Downloaded{};
  return download_state::Idle{};
}

Result<DownloadState> conversation_model_cache_state(const ConversationModel& model) {
  if (!model.is_local) return DownloadState(download_state::Downloaded{});
  if (!model.repository) return Error{"Failed to get cache repository"};
  bool present = cached_file(*model.repository, model.model).has_value();
  // A vision model needs both files; with just one of them cached the state is Idle.
  if (model.vision) {
    if (!model.vision->repository) return Error{"Failed to get cache repository"};
    present = present && cached_file(*model.vision->repository, model.vision->name).has_value();
  }
  if (present) return DownloadState(download_state::Downloaded{});
  return DownloadState(download_state::Idle{});
}

Status refresh_model_download_states() {
  // The lookups read the disk: do them before taking the state's lock.
  const AppStateContext copy = get_state();
  // One result per model, in the order of the copy, so that the index alone pairs them up later.
  std::vector<DownloadState> transcription;
  for (const auto& model : copy.models_context.transcription_models) {
    transcription.push_back(transcription_model_cache_state(model));
  }
  std::vector<DownloadState> conversation;
  for (const auto& model : copy.models_context.conversation_models) {
    auto state = conversation_model_cache_state(model);
    // Such an entry can only come from an edited store: show why it cannot be used.
    conversation.push_back(state ? *state : DownloadState(download_state::Error{state.error()}));
  }
  update_state([&](AppStateContext& state) {
    auto& models = state.models_context;
    // Positions match unless the lists changed in between; then the rest keep their state.
    for (std::size_t i = 0; i < models.transcription_models.size() && i < transcription.size();
         ++i) {
      models.transcription_models[i].download_state = transcription[i];
    }
    for (std::size_t i = 0; i < models.conversation_models.size() && i < conversation.size(); ++i) {
      models.conversation_models[i].download_state = conversation[i];
    }
  });
  return Ok{};
}

}  // namespace dravik::models
