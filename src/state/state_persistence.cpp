#include "state/state_persistence.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/app_error.h"
#include "log/log.h"
#include "state/credential_retry.h"
#include "state/log.h"

namespace dravik {
namespace {

void seal(std::optional<std::string>& credential, const CredentialKey& key) {
  if (credential) credential = protect_credential(key, *credential);
}

void open_sealed(std::optional<std::string>& credential, const std::optional<CredentialKey>& key,
                 std::string_view what) {
  if (!credential) return;
  if (!is_protected_credential(*credential)) return;  // stored before credentials were sealed
  std::optional<std::string> plain;
  if (key) plain = unprotect_credential(*key, *credential);
  if (!plain) state_log().warn("The stored {} cannot be unprotected for this user; it is dropped", what);
  credential = std::move(plain);
}

std::optional<std::string>& api_key_of(ConversationModel& model) {
  return std::visit([](auto& config) -> std::optional<std::string>& { return config.api_key; },
                    model.config);
}

// The credentials as the store held them (sealed, or plain from before) while
// the key cannot be had. Lock order: the state's lock before this one.
struct HeldBack {
  std::mutex mutex;
  bool active = false;
  std::optional<std::string> account_token;
  std::map<std::string, std::string> api_keys;  // by the conversation model's `model`
  std::string error_id;
};

HeldBack& held_back() {
  static HeldBack held;
  return held;
}

bool holds_sealed_credentials(const AppStateContextDump& dump) {
  auto sealed = [](const std::optional<std::string>& value) {
    return value && is_protected_credential(*value);
  };
  if (sealed(dump.account_context.account.token)) return true;
  return std::any_of(dump.models_context.conversation_models.begin(),
                     dump.models_context.conversation_models.end(), [&](ConversationModel model) {
                       return sealed(api_key_of(model));
                     });
}

// Writes a held-back credential where the dump has none (`replace_all`: no key
// sealed the live ones, so every held one goes back as it was).
void write_held_back(AppStateContextDump& dump, bool replace_all) {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  if (!held.active) return;
  auto put = [&](std::optional<std::string>& slot, const std::optional<std::string>& kept) {
    if (kept && (replace_all || !slot)) slot = kept;
  };
  put(dump.account_context.account.token, held.account_token);
  for (auto& model : dump.models_context.conversation_models) {
    auto kept = held.api_keys.find(model.model);
    put(api_key_of(model), kept == held.api_keys.end() ? std::nullopt
                                                       : std::optional<std::string>(kept->second));
  }
}

Result<bool> add_customize_shortcuts_challenge(AppStateContextDump& dump) {
  auto& challenges = dump.challenge_context.challenges;
  for (const auto& challenge : challenges) {
    if (challenge.id == ChallengeName::CustomizeShortcuts) return false;
  }
  challenges.push_back(customize_shortcuts_challenge());
  return true;
}

Result<bool> migrate_persona_shortcut(AppStateContextDump& dump) {
  if (dump.shortcuts.personas.size() != 1) return false;
  dump.shortcuts.personas = build_default_shortcuts().personas;
  return true;
}

Result<bool> migrate_duplicate_persona_ids(AppStateContextDump& dump) {
  std::set<std::string> seen;
  bool changed = false;
  for (auto& persona : dump.personas_context.personas) {
    if (seen.insert(persona.id).second) continue;
    // A fresh UUID cannot meet an earlier id, but keep the rule exact.
    do persona.id = new_uuid_v4();
    while (!seen.insert(persona.id).second);
    changed = true;
  }
  return changed;
}

}  // namespace

AppStateContext default_app_state_context() {
  AppStateContext state;
  state.shortcuts = build_default_shortcuts();
  state.default_shortcuts = build_default_shortcuts();
  state.language = Language::English;
  state.interface_language = Language::English;
  state.preferred_languages = {Language::English, Language::Auto};
  state.transcription_model = "use_openai";
  state.conversation_model = "gpt-4.1-mini";
  state.recording_window_context.minimized = true;
  state.recording_window_context.theme = InterfaceTheme::Dark;
  state.models_context = default_models_context();
  state.settings_window_context.open_settings_on_start = true;
  state.personas_context.personas = default_personas();
  state.default_personas_context.personas = default_personas();
  state.challenge_context.challenges = default_challenges();
  return state;
}

namespace {

// The persisted form with the credentials as the live state has them.
AppStateContextDump unsealed_state_dump(const AppStateContext& state) {
  AppStateContextDump dump;
  dump.shortcuts = state.shortcuts;
  dump.language = state.language;
  dump.interface_language = state.interface_language;
  dump.preferred_languages = state.preferred_languages;
  dump.input_device = state.input_device;
  dump.transcription_model = state.transcription_model;
  dump.conversation_model = state.conversation_model;
  dump.active_persona = state.active_persona;
  const auto& recording = state.recording_window_context;
  dump.recording_window_context = {recording.minimized, recording.minimized_position,
                                   recording.maximized_position, recording.theme};
  dump.models_context.transcription_models = state.models_context.transcription_models;
  dump.models_context.conversation_models = state.models_context.conversation_models;
  dump.settings_window_context.open_settings_on_start =
      state.settings_window_context.open_settings_on_start;
  dump.personas_context.personas = state.personas_context.personas;
  dump.conversation_context.dictionary = state.conversation_context.dictionary;
  dump.conversation_context.replacements = state.conversation_context.replacements;
  dump.koboldcpp_server_context.state = state.koboldcpp_server_context.state;
  dump.history_context.history = state.history_context.history;
  dump.history_context.last_persona = state.history_context.last_persona;
  dump.history_context.current_history_id = std::nullopt;
  dump.account_context.account = state.account_context.account;
  dump.permissions_context = {state.permissions_context.accessibility,
                              state.permissions_context.microphone};
  dump.challenge_context.challenges = state.challenge_context.challenges;
  for (const MCPServerConfig& config : state.mcp_context.server_configs) {
    dump.mcp_context.server_configs.push_back(stored_server_config(config));
  }
  return dump;
}

}  // namespace

AppStateContextDump to_state_dump(const AppStateContext& state, const CredentialKey& key) {
  AppStateContextDump dump = unsealed_state_dump(state);
  for (auto& model : dump.models_context.conversation_models) seal(api_key_of(model), key);
  seal(dump.account_context.account.token, key);
  return dump;
}

Result<AppStateContextDump> to_state_dump(const AppStateContext& state) {
  const CredentialKeyLookup lookup = current_user_credential_key();
  if (const auto* key = std::get_if<CredentialKey>(&lookup)) {
    AppStateContextDump dump = to_state_dump(state, *key);
    write_held_back(dump, false);
    return dump;
  }
  // Never in the clear: without the key a credential is written as the store held it, or not
  // at all until the retry finds the key (the first save can be the first to look for it).
  {
    HeldBack& held = held_back();
    std::lock_guard lock(held.mutex);
    held.active = true;
  }
  start_credential_retry();
  AppStateContextDump dump = unsealed_state_dump(state);
  for (auto& model : dump.models_context.conversation_models) api_key_of(model).reset();
  dump.account_context.account.token.reset();
  write_held_back(dump, true);
  return dump;
}

AppStateContext restore_state_from_dump(AppStateContextDump dump,
                                        const std::optional<CredentialKey>& key) {
  AppStateContext state = default_app_state_context();
  state.shortcuts = std::move(dump.shortcuts);
  state.language = dump.language;
  state.interface_language = dump.interface_language;
  state.preferred_languages = std::move(dump.preferred_languages);
  state.input_device = std::move(dump.input_device);
  state.transcription_model = std::move(dump.transcription_model);
  state.conversation_model = std::move(dump.conversation_model);
  if (dump.active_persona) {
    state.history_context.last_persona =
        PersonaHistory{dump.active_persona->id, dump.active_persona->name};
  }
  state.active_persona = std::move(dump.active_persona);
  auto& recording = state.recording_window_context;
  recording.state = recording_window_state::Closed{};
  recording.minimized = dump.recording_window_context.minimized;
  recording.minimized_position = dump.recording_window_context.minimized_position;
  recording.maximized_position = dump.recording_window_context.maximized_position;
  recording.theme = dump.recording_window_context.theme;
  // The catalogue's transcription models always replace the stored ones.
  state.models_context.conversation_models = std::move(dump.models_context.conversation_models);
  for (auto& model : state.models_context.conversation_models) {
    open_sealed(api_key_of(model), key, "API key of " + model.model);
  }
  state.settings_window_context.open_settings_on_start =
      dump.settings_window_context.open_settings_on_start;
  state.personas_context.personas = std::move(dump.personas_context.personas);
  state.conversation_context.dictionary = std::move(dump.conversation_context.dictionary);
  state.conversation_context.replacements = std::move(dump.conversation_context.replacements);
  state.koboldcpp_server_context.state = std::move(dump.koboldcpp_server_context.state);
  state.history_context.history = std::move(dump.history_context.history);
  state.history_context.current_history_id = std::move(dump.history_context.current_history_id);
  state.account_context.account = std::move(dump.account_context.account);
  open_sealed(state.account_context.account.token, key, "account token");
  state.permissions_context.accessibility = dump.permissions_context.accessibility;
  state.permissions_context.microphone = dump.permissions_context.microphone;
  state.challenge_context.challenges = std::move(dump.challenge_context.challenges);
  state.mcp_context.server_configs = std::move(dump.mcp_context.server_configs);
  return state;
}

AppStateContext restore_state_from_dump(AppStateContextDump dump) {
  const CredentialKeyLookup lookup = current_user_credential_key(holds_sealed_credentials(dump));
  if (const auto* key = std::get_if<CredentialKey>(&lookup)) {
    return restore_state_from_dump(std::move(dump), *key);
  }
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  held.active = true;
  held.api_keys.clear();
  // The plain ones from before are taken as they are; the sealed ones wait for the key.
  auto hold = [](std::optional<std::string>& value) {
    std::optional<std::string> kept = value;
    if (value && is_protected_credential(*value)) value.reset();
    return kept;
  };
  held.account_token = hold(dump.account_context.account.token);
  for (auto& model : dump.models_context.conversation_models) {
    if (auto kept = hold(api_key_of(model))) held.api_keys[model.model] = std::move(*kept);
  }
  AppStateContext state = restore_state_from_dump(std::move(dump), std::nullopt);
  held.error_id.clear();
  if (held.account_token || !held.api_keys.empty()) {
    AppError error = new_app_error(missing_key_message(std::get<MissingKey>(lookup).trouble));
    held.error_id = error.id;
    state.errors.push_back(std::move(error));
    state_log().warn("The stored credentials are kept sealed until the key can be had");
  }
  return state;
}

bool credentials_held_back() {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  return held.active;
}

void open_held_back_credentials(AppStateContext& state, const CredentialKey& key) {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  if (!held.active) return;
  auto open = [&](std::optional<std::string>& slot, const std::string& kept, std::string_view what) {
    if (slot) return;  // set anew meanwhile: the newer value stays
    slot = kept;
    open_sealed(slot, key, what);
  };
  if (held.account_token) open(state.account_context.account.token, *held.account_token, "account token");
  for (auto& model : state.models_context.conversation_models) {
    auto kept = held.api_keys.find(model.model);
    if (kept != held.api_keys.end()) open(api_key_of(model), kept->second, "API key of " + model.model);
  }
  std::erase_if(state.errors, [&](const AppError& error) { return error.id == held.error_id; });
  held.active = false;
  held.account_token.reset();
  held.api_keys.clear();
  held.error_id.clear();
}

const std::vector<StateMigration>& state_migrations() {
  static const std::vector<StateMigration> migrations = {
      {"Add customize shortcuts challenge to the user's challenges",
       &add_customize_shortcuts_challenge},
      {"Migrate persona shortcut to shortcut that has at least one modifier and one character",
       &migrate_persona_shortcut},
      {"Migrate personas with duplicated IDs", &migrate_duplicate_persona_ids},
  };
  return migrations;
}

Result<std::optional<AppStateContext>> read_state_from_store(const KeyValueStore& store) {
  auto value = store.get(std::string(kStateStoreKey));
  if (!value) return std::optional<AppStateContext>{};
  // The message reaches the log and the terminal: it names the place and the kind of
  // the fault, never the user's content.
  auto dump = app_state_context_dump_from_json(std::move(*value), json::ValueQuote::None);
  if (!dump) {
    return make_error("The saved state in " + store.path().string() +
                      " cannot be read: " + dump.error());
  }
  for (const auto& migration : state_migrations()) {
    auto changed = migration.apply(*dump);
    if (!changed) return make_error(changed.error());
    if (*changed) state_log().info("Applied migration: {}", migration.migration_name);
  }
  return std::optional<AppStateContext>{restore_state_from_dump(std::move(*dump))};
}

}  // namespace dravik
