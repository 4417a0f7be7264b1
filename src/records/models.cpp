/*
 * Builds the built-in model catalogue from two constant tables and keeps the process-wide service
 * API base behind a mutex. default_models_context turns each table row into a record that owns its
 * strings and reads the base once per call, so the base has to be set first for the endpoints to
 * be complete. The two if_missing functions build the whole catalogue and keep one list of it,
 * while the predefined check scans the conversation table directly.
 */
#include "records/models_json.h"

#include <array>
#include <mutex>
#include <utility>

#include "json/codec_instance.h"

namespace dravik {
namespace {

// The table fills this by position, so swapping two of the doubles would still compile and mix up,
// say, the size 77.0 and vram 200.0 of Whisper Tiny.
struct TranscriptionEntry {
  std::string_view name;
  std::string_view model;
  double size, parameters, vram;
  bool is_local;
  double speed, intelligence;
};

// Local models start Idle: the model cache sets their real state at start-up.
constexpr std::array<TranscriptionEntry, 5> kTranscriptionModels = {{
    {"OpenAI Whisper", "use_openai", 0.0, 0.0, 0.0, false, 3.0, 5.0},
    {"voxtral-mini-2507", "use_mistral", 0.0, 0.0, 0.0, false, 3.0, 5.0},
    {"Whisper Tiny", "ggml-tiny.bin", 77.0, 0.39, 200.0, true, 5.0, 2.0},
    {"Whisper Base", "ggml-base.bin", 148.0, 0.74, 400.0, true, 4.0, 3.0},
    {"Whisper Small", "ggml-small.bin", 466.0, 0.244, 1200.0, true, 3.0, 4.0},
}};

struct ConversationEntry {
  std::string_view name;
  std::string_view model;
  double speed, intelligence;
};

constexpr std::array<ConversationEntry, 5> kConversationModels = {{
    {"GPT 4.1", "gpt-4.1", 4.0, 5.0},
    {"GPT 4.1-mini", "gpt-4.1-mini", 4.0, 3.0},
    {"GPT 4.1-nano", "gpt-4.1-nano", 5.0, 3.0},
    {"GPT 4o", "gpt-4o", 3.0, 4.0},
    {"GPT 4o-mini", "gpt-4o-mini", 4.0, 2.0},
}};

// Every built-in conversation model is served by the service API under its
// own identifier and reads images itself.
ConversationModel built_in_conversation_model(const ConversationEntry& entry,
                                              const std::string& endpoint) {
  ConversationModel m;
  m.name = std::string(entry.name);
  m.model = std::string(entry.model);
  // m.model must be set before this line, since config and vision both copy it: for GPT 4o all
  // three hold "gpt-4o". The nullopt is the API key, and the two flags are vision, then tools.
  m.config = model_config::OpenAi{endpoint, m.model, std::nullopt, true, true};
  m.repository = std::nullopt;
  m.vision = VisionModel{m.model, std::nullopt, false};
  m.supports_tools = true;
  m.supports_vision = true;
  m.download_state = download_state::Downloaded{};
  m.is_local = false;
  m.speed = entry.speed;
  m.intelligence = entry.intelligence;
  return m;
}

struct ServiceApiBase {
  std::mutex mutex;
  std::string url;
};

ServiceApiBase& service_api_base() {
  static ServiceApiBase base;
  return base;
}

}  // namespace

// The string is copied while the lock is held, so a later set does not alter what the caller
// received.
std::string service_api_base_url() {
  std::lock_guard lock(service_api_base().mutex);
  return service_api_base().url;
}

void set_service_api_base_url(std::string url) {
  std::lock_guard lock(service_api_base().mutex);
  service_api_base().url = std::move(url);
}

ModelsContext default_models_context() {
  ModelsContext context;
  for (const auto& e : kTranscriptionModels) {
    DownloadState state = download_state::Idle{};
    if (!e.is_local) state = download_state::Downloaded{};
    context.transcription_models.push_back(
        TranscriptionModel{std::string(e.name), std::string(e.model), e.size, e.parameters, e.vram,
                           state, e.is_local, e.speed, e.intelligence});
  }
  // A base ending in "/api" gives "/api/v1" at the end; an unset base leaves just "/v1". Records
  // already built keep their endpoint when the base changes later.
  const std::string endpoint = service_api_base_url() + "/v1";
  for (const auto& e : kConversationModels) {
    context.conversation_models.push_back(built_in_conversation_model(e, endpoint));
  }
  return context;
}

std::vector<TranscriptionModel> default_transcription_models_if_missing() {
  return default_models_context().transcription_models;
}

std::vector<ConversationModel> default_conversation_models_if_missing() {
  return default_models_context().conversation_models;
}

bool is_predefined_conversation_model(std::string_view model) {
  for (const auto& e : kConversationModels) {
    // Compares the identifier exactly, not the display name: "gpt-4o" matches, "GPT 4o" does not.
    if (e.model == model) return true;
  }
  return false;
}

}  // namespace dravik

// The single models have no codec of their own here; they are reached as elements of the two
// contexts.
DRAVIK_JSON_CODEC_DEFINE(dravik::ModelsContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::ModelsContextDump)
DRAVIK_JSON_CODEC_DEFINE(dravik::NewConversationModel)
DRAVIK_JSON_CODEC_DEFINE(dravik::UpdateConversationModel)
