/*
 * Supplies the built-in models, reads a download state from parsed JSON and writes debug texts for
 * new and updated conversation models. The two constant tables are the source of the defaults:
 * default_models_context turns each row into a model, and the narrower functions build that
 * context and return one of its lists. The state reader takes an object or an array and reports
 * bad input through the Reader, whose failing calls must not return.
 */
#include "state_machine/models.h"

#include <array>
#include <cstdlib>

#include "state_machine/redact.h"

namespace dravik {
namespace {

constexpr std::string_view kBuiltInServiceApiBaseUrl = "https://dravik.ovrant.app/api";

// Rows are filled by position, and default_models_context passes the fields on by position too.
// Neighbouring numbers share a type, so a swapped pair still compiles.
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

// A row added here is both offered as a default and recognised by
// is_predefined_conversation_model.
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
  // Copies m.model, as the vision model below does, so the identifier has to be set first.
  m.config = model_config::OpenAi{endpoint, m.model, std::nullopt, true, true};
  m.repository = std::nullopt;
  m.vision = VisionModel{m.model, std::nullopt, false};
  m.supports_tools = true;
  m.supports_vision = true;
  // A remote model has nothing to fetch, so it counts as downloaded from the start.
  m.download_state = download_state::Downloaded{};
  m.is_local = false;
  m.speed = entry.speed;
  m.intelligence = entry.intelligence;
  return m;
}

}  // namespace

// An unset or empty variable falls back to the built-in address. The variable is read on each call
// and its value is used as it stands: a base ending in "/api" becomes an endpoint ending in
// "/api/v1".
std::string service_api_base_url() {
  if (const char* url = std::getenv("DRAVIK_SERVICE_API_URL"); url && *url) return url;
  return std::string(kBuiltInServiceApiBaseUrl);
}

ModelsContext default_models_context() {
  ModelsContext context;
  for (const auto& e : kTranscriptionModels) {
    // "Whisper Tiny" is local and stays Idle, while "OpenAI Whisper" is remote and becomes
    // Downloaded.
    DownloadState state = download_state::Idle{};
    if (!e.is_local) state = download_state::Downloaded{};
    context.transcription_models.push_back(
        TranscriptionModel{std::string(e.name), std::string(e.model), e.size, e.parameters, e.vram,
                           state, e.is_local, e.speed, e.intelligence});
  }
  const std::string endpoint = service_api_base_url() + "/v1";
  for (const auto& e : kConversationModels) {
    context.conversation_models.push_back(built_in_conversation_model(e, endpoint));
  }
  return context;
}

// Checks nothing itself: the full built-in list comes back on each call, and whether it is needed
// is for the caller to decide.
std::vector<TranscriptionModel> default_transcription_models_if_missing() {
  return default_models_context().transcription_models;
}

// Builds a fresh context, so the endpoints follow the environment variable's value at the time of
// the call.
std::vector<ConversationModel> default_conversation_models_if_missing() {
  return default_models_context().conversation_models;
}

// Compares the identifier exactly, not the display name: "gpt-4o" matches, "GPT 4o" does not.
bool is_predefined_conversation_model(std::string_view model) {
  for (const auto& e : kConversationModels) {
    if (e.model == model) return true;
  }
  return false;
}

}  // namespace dravik

namespace dravik::json {

// Takes {"status": "idle"} as well as ["idle"]. Downloading and Error read further fields from the
// same node; anything but an object or array is refused at the end.
DownloadState read_download_state(const Node& n, const Reader& r) {
  // A tag's position is its case number in both switches below, with "error" falling to default,
  // so the order here and the cases must change together.
  static constexpr std::array<std::string_view, 4> kTags = {"idle", "downloading", "downloaded",
                                                            "error"};
  const Reader inner = r.buffered(n);
  auto by_tag = [&](const Node& tag) -> std::size_t {
    if (!tag.is(Node::Type::String)) r.invalid_type(tag, "variant identifier");
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      if (kTags[i] == tag.string) return i;
    }
    r.fail_at(tag, "unknown variant `" + tag.string + "`, expected " +
                       expected_names(kTags.data(), kTags.size()));
  };
  if (n.is(Node::Type::Object)) {
    const Node* tag = nullptr;
    // Goes on after the first match, so a second "status" is refused instead of one of them
    // silently winning.
    for (const auto& [key, value] : n.object) {
      if (key != "status") continue;
      if (tag) r.fail_at_key(value, "duplicate field `status`");
      tag = &value;
    }
    if (!tag) r.fail_after(n, "missing field `status`");
    switch (by_tag(*tag)) {
      case 0:
        // Idle and Downloaded carry no fields, so other keys beside the tag are not looked at.
        return download_state::Idle{};
      case 1:
        return read_record_object<download_state::Downloading>(n, inner);
      case 2:
        return download_state::Downloaded{};
      default:
        return read_record_object<download_state::Error>(n, inner);
    }
  }
  if (n.is(Node::Type::Array)) {
    if (n.array.empty()) r.fail_after(n, "missing field `status`");
    const std::size_t index = by_tag(n.array[0]);
    // The elements after the tag, as an array of their own: ["downloading", a, b] is read as [a,
    // b]. It keeps the position of the whole array in the input.
    Node fields;
    fields.type = Node::Type::Array;
    fields.start = n.start;
    fields.end = n.end;
    fields.array.assign(n.array.begin() + 1, n.array.end());
    switch (index) {
      case 0:
        return download_state::Idle{};
      case 1:
        return read_record_array<download_state::Downloading>(
            fields, inner, "struct variant DownloadState::Downloading");
      case 2:
        return download_state::Downloaded{};
      default:
        return read_record_array<download_state::Error>(fields, inner,
                                                        "struct variant DownloadState::Error");
    }
  }
  r.invalid_type(n, "internally tagged enum DownloadState");
}

// The key appears only as the mask or None, which tells whether one was given without showing it,
// and the URL loses its user part.
void debug_new_conversation_model(std::string& out, const NewConversationModel& v) {
  out += "NewConversationModel { model: ";
  append_debug_string(out, v.model);
  out += ", url: ";
  append_debug_url(out, v.url);
  out += ", api_key: ";
  out += v.api_key ? kCredentialMask : "None";
  out += ", supports_tools: ";
  out += v.supports_tools ? "true" : "false";
  out += ", supports_vision: ";
  out += v.supports_vision ? "true" : "false";
  out += " }";
}

// Masks as debug_new_conversation_model does, and shows the original identifier beside the new
// one, so a rename can be followed.
void debug_update_conversation_model(std::string& out, const UpdateConversationModel& v) {
  out += "UpdateConversationModel { original_model: ";
  append_debug_string(out, v.original_model);
  out += ", model: ";
  append_debug_string(out, v.model);
  out += ", url: ";
  append_debug_url(out, v.url);
  out += ", api_key: ";
  out += v.api_key ? kCredentialMask : "None";
  out += ", supports_tools: ";
  out += v.supports_tools ? "true" : "false";
  out += ", supports_vision: ";
  out += v.supports_vision ? "true" : "false";
  out += " }";
}

}  // namespace dravik::json
