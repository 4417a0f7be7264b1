#pragma once

// The model hub's local cache, in the hub's own layout, so that files the hub's other clients
// downloaded are found and ours are found by them:
//   <root>/models--<owner>--<name>/refs/main          the commit of revision "main"
//   <root>/models--<owner>--<name>/snapshots/<commit>/<file>   a link to the blob
//   <root>/models--<owner>--<name>/blobs/<etag>       the content (<etag>.part while it downloads)

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/models.h"

namespace dravik::models {

// The public repository of whisper.cpp's model files on the hub.
inline constexpr std::string_view kWhisperRepository = "ggerganov/whisper.cpp";

// $HF_HOME/hub when HF_HOME is set, else $XDG_CACHE_HOME/huggingface/hub, else
// ~/.cache/huggingface/hub.
std::filesystem::path model_cache_root();

// <root>/models--owner--name
std::filesystem::path repository_folder(std::string_view repository);

// The file's path in the snapshot that refs/main names, when that file is there.
std::optional<std::filesystem::path> cached_file(std::string_view repository,
                                                 std::string_view file_name);

// Removes the file from the snapshot and frees the blob it points to, unless another snapshot
// still links to that blob. Nothing to remove is not an error.
Status remove_cached_file(std::string_view repository, std::string_view file_name);

// The path of a transcription model's file; "Failed to get transcription model" when the cache
// does not have it.
Result<std::string> cached_transcription_model_path(const std::string& model_id);

DownloadState transcription_model_cache_state(const TranscriptionModel& model);
Result<DownloadState> conversation_model_cache_state(const ConversationModel& model);

// Sets every model's download state from the cache, in one state change.
Status refresh_model_download_states();

}  // namespace dravik::models
