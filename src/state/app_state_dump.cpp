/*
 * Supplies the values that stand in for members absent from a stored state, and the conversions
 * between that state and JSON. The Record specialisation in the JSON header points at these
 * default functions, so the codec calls them while reading. The conversions only forward to the
 * codec, which is instantiated here once.
 */
#include "state/app_state_dump_json.h"

#include "json/codec_instance.h"

namespace dravik {

RecordingWindowContextDump default_recording_window_context_dump() {
  RecordingWindowContextDump dump;
  dump.minimized = false;
  dump.minimized_position = std::nullopt;
  dump.maximized_position = std::nullopt;
  dump.theme = InterfaceTheme::Dark;
  return dump;
}

SettingsWindowContextDump default_settings_window_context_dump() {
  SettingsWindowContextDump dump;
  dump.open_settings_on_start = true;
  return dump;
}

// The empty braces leave each member at its own initialiser, or value-initialised where it has
// none.
ConversationContextDump default_conversation_context_dump() { return {}; }

KoboldCppServerContextDump default_koboldcpp_server_context_dump() { return {}; }

HistoryContextDump default_history_context_dump() { return {}; }

AccountContextDump default_account_context_dump() { return {}; }

PermissionsContextDump default_permissions_context_dump() {
  PermissionsContextDump dump;
  // Both flags start set, so a stored state without this member does not read as having
  // permissions denied.
  dump.accessibility = true;
  dump.microphone = true;
  return dump;
}

ChallengeContextDump default_challenge_context_dump() {
  ChallengeContextDump dump;
  // Filled from the built-in list, so an absent member does not leave the challenges empty.
  dump.challenges = default_challenges();
  return dump;
}

MCPContextDump default_mcp_context_dump() { return {}; }

Result<AppStateContextDump> app_state_context_dump_from_json(nlohmann::json&& value,
                                                             json::ValueQuote quote) {
  // The parsed tree is moved into the codec; the caller must not count on its content afterwards.
  return json::from_value<AppStateContextDump>(std::move(value), quote);
}

Result<nlohmann::json> app_state_context_dump_to_json(const AppStateContextDump& dump) {
  return json::to_value(dump);
}

Status append_app_state_context_dump_text(std::string& out, const AppStateContextDump& dump) {
  return json::append_text(out, dump);
}

}  // namespace dravik

DRAVIK_JSON_CODEC_DEFINE(dravik::AppStateContextDump)
