/*
 * Maps each member of the persisted state to its JSON key and, for some, to a function that
 * supplies a value when the key is absent. The codec takes its field list from this table, so a
 * member added to AppStateContextDump is stored only once it is listed here too. Include it only
 * where the codec itself is needed; state/app_state_dump.h offers the same conversions without
 * these record headers.
 */
#pragma once

// The JSON form of the persisted state, for the files that read or write it field by field.

#include "json/api.h"
#include "records/account_json.h"
#include "records/challenges_json.h"
#include "records/conversation_json.h"
#include "records/history_json.h"
#include "records/languages_json.h"
#include "records/local_server_json.h"
#include "records/mcp_json.h"
#include "records/models_json.h"
#include "records/permissions_json.h"
#include "records/personas_json.h"
#include "records/shortcuts_json.h"
#include "records/windows_json.h"
#include "state/app_state_dump.h"

template <>
struct dravik::json::Record<dravik::AppStateContextDump> {
  using D = AppStateContextDump;
  // or_default takes a function's address, so even an empty persona needs a function of its own.
  static std::optional<Persona> no_persona() { return std::nullopt; }
  static constexpr std::string_view name = "AppStateContextDump";
  // Keep the order of the struct, since the stored text promises its members in declaration order.
  // The key strings are the stored format: renaming a C++ member is harmless, but changing its
  // string means values saved under the old key are no longer found. Twelve of the 20 fields name
  // a default; the others, such as "shortcuts" and "models_context", have none here.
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
      field("challenge_context", &D::challenge_context).or_default(&default_challenge_context_dump),
      field("mcp_context", &D::mcp_context).or_default(&default_mcp_context_dump));
};

// Instantiated once, in app_state_dump.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::AppStateContextDump);
