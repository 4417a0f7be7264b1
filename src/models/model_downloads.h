#pragma once

// The download threads of local model files and their progress in the state.

#include <cstdint>
#include <optional>
#include <string>

#include "llm/http_client.h"
#include "models/hub_download.h"
#include "records/models.h"

namespace dravik::models {

enum class DownloadPart : std::uint8_t {
  Whole = 0,
  MainHalf = 1,
  VisionHalf = 2,
  Transcription = 3
};

// The progress of one file, written to the model's download state when its fraction has grown
// by more than 0.05, and never once its download is cancelled: the cancel request has set the
// state, and a piece that was on its way must not set it back to Downloading.
class ModelDownloadProgress final : public DownloadSink {
 public:
  ModelDownloadProgress(std::string model, DownloadPart part, llm::CancelToken cancel);
  void start(std::uint64_t total_bytes) override;
  void report(std::uint64_t bytes) override;
  void finish() override;

  const std::string& model() const { return model_; }
  DownloadPart part() const { return part_; }
  bool cancelled() const { return cancel_.cancelled(); }

 private:
  std::string model_;
  llm::CancelToken cancel_;
  double last_progress_ = 0.0;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t downloaded_bytes_ = 0;
  DownloadPart part_;
};

void set_model_download_progress(const ModelDownloadProgress& sink, double fraction);

// The entry of `model` in one of the state's lists of models, or null.
template <class List>
auto* find_model(List& list, const std::string& model) {
  decltype(&*list.begin()) found = nullptr;
  for (auto& entry : list) {
    if (entry.model == model) return found = &entry;
  }
  return found;
}

struct ConversationModelDownload {
  std::string model;
  std::optional<std::string> repository;
  std::optional<VisionModel> vision;
};

// Thread bodies. The transcription download posts DownloadTranscriptionModelSuccess or
// DownloadTranscriptionModelError; the conversation download posts
// DownloadConversationModelSuccess, or sets the model's Error state.
void download_transcription_model(std::string model, llm::CancelToken cancel);
void download_conversation_model(ConversationModelDownload download, llm::CancelToken cancel);

// The running downloads by model identifier, so that a cancel request reaches them. None when
// the model is downloading already: two transfers must not write one partial file.
std::optional<llm::CancelToken> register_download(const std::string& model);
void forget_download(const std::string& model, const llm::CancelToken& token);
bool cancel_download(const std::string& model);

}  // namespace dravik::models
