#pragma once

// The persisted form of the state: the value kept under "app_state" in the
// store file. It holds what survives a restart, one member per live member.

#include <optional>
#include <string>
#include <vector>

#include "json/api.h"
#include "json/app_error_json.h"
#include "records/local_server_json.h"
#include "records/account_json.h"
#include "records/challenges_json.h"
#include "records/conversation_json.h"
#include "records/history_json.h"
#include "records/mcp_json.h"
#include "records/models_json.h"
#include "records/permissions_json.h"
#include "records/personas_json.h"
#include "records/shortcuts_json.h"
#include "records/windows_json.h"

namespace dravik {

struct AppStateContextDump {
  Shortcuts shortcuts;
  Language language{};
  Language interface_language{};
  std::vector<Language> preferred_languages;
  std::optional<std::string> input_device;
  std::optional<std::string> transcription_model;
  std::optional<std::string> conversation_model;
  std::optional<Persona> active_persona;
  RecordingWindowContextDump recording_window_context;
  ModelsContextDump models_context;
  SettingsWindowContextDump settings_window_context;
  OnboardingWindowContextDump onboarding_window_context;
  PersonasContextDump personas_context;
  ConversationContextDump conversation_context;
  KoboldCppServerContextDump koboldcpp_server_context;
  HistoryContextDump history_context;
  AccountContextDump account_context;
  PermissionsContextDump permissions_context;
  ChallengeContextDump challenge_context;
  MCPContextDump mcp_context;

  friend bool operator==(const AppStateContextDump&, const AppStateContextDump&) = default;
};

// What an absent member takes (both forms).
RecordingWindowContextDump default_recording_window_context_dump();
SettingsWindowContextDump default_settings_window_context_dump();
ConversationContextDump default_conversation_context_dump();
KoboldCppServerContextDump default_koboldcpp_server_context_dump();
HistoryContextDump default_history_context_dump();
AccountContextDump default_account_context_dump();
PermissionsContextDump default_permissions_context_dump();
ChallengeContextDump default_challenge_context_dump();
MCPContextDump default_mcp_context_dump();

// The stored value: an object in the object form, an array in the array form.
Result<AppStateContextDump> app_state_context_dump_from_json(nlohmann::json&& value);
// Always an object with the 20 member keys.
Result<nlohmann::json> app_state_context_dump_to_json(const AppStateContextDump& dump);

}  // namespace dravik

template <>
struct dravik::json::Record<dravik::AppStateContextDump> {
  using D = AppStateContextDump;
  static std::optional<Persona> no_persona() { return std::nullopt; }
  static constexpr std::string_view name = "AppStateContextDump";
  static constexpr auto fields = std::make_tuple(
      field("shortcuts", &D::shortcuts), field("language", &D::language),
      field("interface_language", &D::interface_language),
      field("preferred_languages", &D::preferred_languages)
          .or_default(&default_preferred_languages_if_missing),
      field("input_device", &D::input_device),
      field("transcription_model", &D::transcription_model),
      field("conversation_model", &D::conversation_model),
      field("active_persona", &D::active_persona).or_default(&no_persona),
      field("recording_window_context", &D::recording_window_context)
          .or_default(&default_recording_window_context_dump),
      field("models_context", &D::models_context),
      field("settings_window_context", &D::settings_window_context)
          .or_default(&default_settings_window_context_dump),
      field("onboarding_window_context", &D::onboarding_window_context),
      field("personas_context", &D::personas_context).or_default(&default_personas_if_missing),
      field("conversation_context", &D::conversation_context)
          .or_default(&default_conversation_context_dump),
      field("koboldcpp_server_context", &D::koboldcpp_server_context)
          .or_default(&default_koboldcpp_server_context_dump),
      field("history_context", &D::history_context).or_default(&default_history_context_dump),
      field("account_context", &D::account_context).or_default(&default_account_context_dump),
      field("permissions_context", &D::permissions_context)
          .or_default(&default_permissions_context_dump),
      field("challenge_context", &D::challenge_context)
          .or_default(&default_challenge_context_dump),
      field("mcp_context", &D::mcp_context).or_default(&default_mcp_context_dump));
};

// Instantiated once, in app_state_dump.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::AppStateContextDump);
