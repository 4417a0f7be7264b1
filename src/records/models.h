#pragma once

// The models the user can choose (speech recognition and conversation), their
// endpoint settings and download states, and the built-in catalogue.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace dravik {

namespace download_state {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Downloading {
  double progress = 0;  // fraction done, 0.0 to 1.0
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Downloaded {
  friend bool operator==(const Downloaded&, const Downloaded&) = default;
};
struct Error {
  std::string error;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace download_state

// Written {"status":"idle"}, {"status":"downloading","progress":0.5}, ...
using DownloadState = std::variant<download_state::Idle, download_state::Downloading,
                                   download_state::Downloaded, download_state::Error>;

struct TranscriptionModel {
  std::string name;
  std::string model;  // identifier; for a local model its file name on the model hub
  double size = 0;
  double parameters = 0;
  double vram = 0;
  DownloadState download_state;
  bool is_local = false;
  double speed = 0;
  double intelligence = 0;

  friend bool operator==(const TranscriptionModel&, const TranscriptionModel&) = default;
};

struct VisionModel {
  std::string name;
  std::optional<std::string> repository;
  bool is_local = false;

  friend bool operator==(const VisionModel&, const VisionModel&) = default;
};

namespace model_config {
// An OpenAI-compatible chat-completion endpoint.
struct OpenAi {
  std::string url;
  std::string model;
  std::optional<std::string> api_key;
  bool supports_vision = true;
  bool supports_tools = true;

  friend bool operator==(const OpenAi&, const OpenAi&) = default;
};
}  // namespace model_config

using ModelConfig = std::variant<model_config::OpenAi>;

// A stored model or endpoint without a capability flag reads as supporting it.
inline bool model_flag_default() { return true; }

struct ConversationModel {
  std::string name;
  std::string model;
  ModelConfig config;
  std::optional<std::string> repository;
  std::optional<VisionModel> vision;
  bool supports_tools = true;
  bool supports_vision = true;
  double size = 0;
  double parameters = 0;
  double vram = 0;
  DownloadState download_state;
  bool is_local = false;
  double speed = 0;
  double intelligence = 0;

  friend bool operator==(const ConversationModel&, const ConversationModel&) = default;
};

// The payload of ActionAddConversationModel.
struct NewConversationModel {
  std::string model;
  std::string url;
  std::optional<std::string> api_key;
  bool supports_tools = false;
  bool supports_vision = false;

  friend bool operator==(const NewConversationModel&, const NewConversationModel&) = default;
};

// The payload of ActionUpdateConversationModel.
struct UpdateConversationModel {
  std::string original_model;
  std::string model;
  std::string url;
  std::optional<std::string> api_key;
  bool supports_tools = false;
  bool supports_vision = false;

  friend bool operator==(const UpdateConversationModel&, const UpdateConversationModel&) = default;
};

struct ModelsContext {
  std::vector<TranscriptionModel> transcription_models;
  std::vector<ConversationModel> conversation_models;

  friend bool operator==(const ModelsContext&, const ModelsContext&) = default;
};

struct ModelsContextDump {
  std::vector<TranscriptionModel> transcription_models;
  std::vector<ConversationModel> conversation_models;

  friend bool operator==(const ModelsContextDump&, const ModelsContextDump&) = default;
};

// The built-in catalogue, newly built on every call.
ModelsContext default_models_context();

// What a stored dump without one of its lists reads with.
std::vector<TranscriptionModel> default_transcription_models_if_missing();
std::vector<ConversationModel> default_conversation_models_if_missing();

// True for the identifiers of the built-in conversation models, whoever added the entry.
bool is_predefined_conversation_model(std::string_view model);

// The service API base (ending in "/api") that the built-in conversation
// models and the service transcription use: the configuration's, which start-up
// sets once before the state exists. Empty until then.
std::string service_api_base_url();
void set_service_api_base_url(std::string url);

}  // namespace dravik
