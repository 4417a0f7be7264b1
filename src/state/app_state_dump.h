#pragma once

// The persisted form of the state: the value kept under "app_state" in the
// store file. It holds what survives a restart, one member per live member.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "json/value_quote.h"
#include "records/account.h"
#include "records/challenges.h"
#include "records/conversation.h"
#include "records/history.h"
#include "records/languages.h"
#include "records/local_server.h"
#include "records/mcp.h"
#include "records/models.h"
#include "records/permissions.h"
#include "records/personas.h"
#include "records/shortcuts.h"
#include "records/windows.h"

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
// `quote` decides whether the error shows the values it faults.
Result<AppStateContextDump> app_state_context_dump_from_json(
    nlohmann::json&& value, json::ValueQuote quote = json::ValueQuote::Whole);
// Always an object with the 20 member keys.
Result<nlohmann::json> app_state_context_dump_to_json(const AppStateContextDump& dump);
// Appends the stored text: compact, members in declaration order. A long history may hand the
// text on as it goes (json::TextDrain).
Status append_app_state_context_dump_text(std::string& out, const AppStateContextDump& dump);

}  // namespace dravik
