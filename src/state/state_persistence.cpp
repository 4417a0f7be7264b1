#include "state/state_persistence.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "log/log.h"
#include "log/modules.h"
#include "records/app_error.h"
#include "state/credential_retry.h"

namespace dravik {
namespace {

void seal(std::optional<std::string>& credential, const CredentialKey& key) {
  if (credential) credential = protect_credential(key, *credential);
}

bool is_sealed(const std::optional<std::string>& credential) {
  return credential && is_protected_credential(*credential);
}

// The reading with a given key: a sealed value it cannot open is dropped.
void open_sealed(std::optional<std::string>& credential, const std::optional<CredentialKey>& key) {
  if (!is_sealed(credential)) return;
  credential = key ? unprotect_credential(*key, *credential) : std::nullopt;
}

std::optional<std::string>& api_key_of(ConversationModel& model) {
  return std::visit([](auto& config) -> std::optional<std::string>& { return config.api_key; },
                    model.config);
}

const std::optional<std::string>& api_key_of(const ConversationModel& model) {
  return std::visit(
      [](const auto& config) -> const std::optional<std::string>& { return config.api_key; },
      model.config);
}

// The sealed credentials of the store that the live state lacks, as the store held them: for
// want of the key, or because the key at hand does not open them (a keyring that lost its key,
// another user's store). The saves write them back where the live state has none of its own,
// so a key that comes back still opens them. The account is held whole, e-mail with token: it
// shows signed out meanwhile. Lock order: the state's lock before this one.
struct HeldBack {
  std::mutex mutex;
  bool waiting_for_key = false;  // the key cannot be had: the live credentials cannot be sealed
  std::optional<Account> account;
  std::map<std::string, std::string> api_keys;  // by the conversation model's `model`
  std::string error_id;
};

HeldBack& held_back() {
  static HeldBack held;
  return held;
}

bool holds_sealed_credentials(const AppStateContextDump& dump) {
  if (is_sealed(dump.account_context.account.token)) return true;
  return std::any_of(dump.models_context.conversation_models.begin(),
                     dump.models_context.conversation_models.end(),
                     [](const ConversationModel& model) { return is_sealed(api_key_of(model)); });
}

bool has_credentials(const AppStateContext& state) {
  return state.account_context.account.token ||
         std::any_of(state.models_context.conversation_models.begin(),
                     state.models_context.conversation_models.end(),
                     [](const ConversationModel& model) { return api_key_of(model).has_value(); });
}

// Whether the live state replaced a held API key: with a key of its own, or by deleting the model.
bool api_key_superseded(const AppStateContext& state, const std::string& model_name) {
  const auto& models = state.models_context.conversation_models;
  auto model = std::find_if(models.begin(), models.end(),
                            [&](const ConversationModel& m) { return m.model == model_name; });
  return model == models.end() || api_key_of(*model).has_value();
}

// Whether something held back is still needed: the live state has not replaced it.
bool held_back_left(const HeldBack& held, const AppStateContext& state) {
  if (held.account && !state.account_context.account.token) return true;
  return std::any_of(held.api_keys.begin(), held.api_keys.end(),
                     [&](const auto& kept) { return !api_key_superseded(state, kept.first); });
}

// Forgets what the live state replaced, once a save writes the live value in its place.
void forget_superseded(HeldBack& held, const AppStateContext& state) {
  if (held.account && state.account_context.account.token) held.account.reset();
  std::erase_if(held.api_keys,
                [&](const auto& kept) { return api_key_superseded(state, kept.first); });
}

// Writes the held credentials where the dump has none (`replace_all`: no key sealed the live
// ones, so every held one goes back as it was).
void write_held_back(AppStateContextDump& dump, bool replace_all) {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  if (held.account && (replace_all || !dump.account_context.account.token)) {
    dump.account_context.account = *held.account;
  }
  for (auto& model : dump.models_context.conversation_models) {
    auto kept = held.api_keys.find(model.model);
    if (kept == held.api_keys.end()) continue;
    std::optional<std::string>& slot = api_key_of(model);
    if (replace_all || !slot) slot = kept->second;
  }
}

// Opens the sealed credentials of `dump` that `key` opens; holds the others back and takes
// them out of the dump. True when something is held back.
bool hold_back_unopened(AppStateContextDump& dump, const std::optional<CredentialKey>& key,
                        HeldBack& held) {
  auto open = [&](std::optional<std::string>& value, std::string_view what) {
    if (!is_sealed(value)) return true;  // none, or plain from before credentials were sealed
    std::optional<std::string> plain = key ? unprotect_credential(*key, *value) : std::nullopt;
    if (!plain) {
      state_log().warn("The stored {} cannot be opened now; it is kept as it is", what);
      return false;
    }
    value = std::move(plain);
    return true;
  };
  Account& account = dump.account_context.account;
  if (!open(account.token, "account token")) {
    held.account = account;
    account = Account{};
  }
  for (auto& model : dump.models_context.conversation_models) {
    std::optional<std::string>& api_key = api_key_of(model);
    const std::optional<std::string> stored = api_key;
    if (!open(api_key, "API key of " + model.model)) {
      held.api_keys[model.model] = *stored;
      api_key.reset();
    }
  }
  return held.account || !held.api_keys.empty();
}

// Takes the sealed credentials out of `dump`; the account goes whole, e-mail with token.
void drop_sealed(AppStateContextDump& dump) {
  if (is_sealed(dump.account_context.account.token)) dump.account_context.account = Account{};
  for (auto& model : dump.models_context.conversation_models) {
    if (is_sealed(api_key_of(model))) api_key_of(model).reset();
  }
}

// What the person reads about the credentials held back: when the sign-in opened (or was
// never stored) and only API keys are held for want of the key they were sealed with, those
// alone.
std::string held_back_message(KeyTrouble trouble, const HeldBack& held) {
  if (trouble == KeyTrouble::SealedWithAnotherKey && !held.account) {
    return "Some of your models' API keys were sealed with a key this user no longer has, so "
           "they could not be opened. Please enter them again in the settings.";
  }
  return missing_key_message(trouble);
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
  dump.onboarding_window_context.route = state.onboarding_window_context.route;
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
  CredentialKeyLookup lookup = current_user_credential_key();
  if (const auto* missing = std::get_if<MissingKey>(&lookup); missing && has_credentials(state)) {
    HeldBack& held = held_back();
    std::unique_lock lock(held.mutex);
    // A new key replaces the one that cannot be had when nothing sealed under it is left, or
    // when the keyring answered without it (a reset): then the new sign-in or key is sealed
    // under the new key, and what is still held back is written as it was beside it.
    if (!held_back_left(held, state) || missing->trouble == KeyTrouble::KeyringHasNoKey) {
      lock.unlock();
      lookup = replace_missing_credential_key();
    }
  }
  if (const auto* key = std::get_if<CredentialKey>(&lookup)) {
    AppStateContextDump dump = to_state_dump(state, *key);
    {
      HeldBack& held = held_back();
      std::lock_guard lock(held.mutex);
      forget_superseded(held, state);
    }
    write_held_back(dump, false);
    return dump;
  }
  // Never in the clear: without the key a credential is written as the store held it, or not
  // at all until the retry finds the key (the first save can be the first to look for it).
  {
    HeldBack& held = held_back();
    std::lock_guard lock(held.mutex);
    held.waiting_for_key = true;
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
    open_sealed(api_key_of(model), key);
  }
  state.settings_window_context.open_settings_on_start =
      dump.settings_window_context.open_settings_on_start;
  state.onboarding_window_context.route = std::move(dump.onboarding_window_context.route);
  state.personas_context.personas = std::move(dump.personas_context.personas);
  state.conversation_context.dictionary = std::move(dump.conversation_context.dictionary);
  state.conversation_context.replacements = std::move(dump.conversation_context.replacements);
  state.koboldcpp_server_context.state = std::move(dump.koboldcpp_server_context.state);
  state.history_context.history = std::move(dump.history_context.history);
  state.history_context.current_history_id = std::move(dump.history_context.current_history_id);
  state.account_context.account = std::move(dump.account_context.account);
  open_sealed(state.account_context.account.token, key);
  state.permissions_context.accessibility = dump.permissions_context.accessibility;
  state.permissions_context.microphone = dump.permissions_context.microphone;
  state.challenge_context.challenges = std::move(dump.challenge_context.challenges);
  state.mcp_context.server_configs = std::move(dump.mcp_context.server_configs);
  return state;
}

AppStateContext restore_state_from_dump(AppStateContextDump dump) {
  CredentialKeyLookup lookup = current_user_credential_key(holds_sealed_credentials(dump));
  std::optional<AppError> lost;
  if (const auto* missing = std::get_if<MissingKey>(&lookup);
      missing && missing->trouble == KeyTrouble::KeyringDeleted) {
    // Nothing can open them any more: told once, they go with the first save, and a new key
    // seals what comes next, so that no later start tells of them again.
    const CredentialKeyLookup replaced = replace_missing_credential_key();
    if (std::holds_alternative<CredentialKey>(replaced)) {
      state_log().warn("The credentials sealed with the deleted keyring's key are dropped");
      lost = new_app_error(missing_key_message(KeyTrouble::KeyringDeleted));
      drop_sealed(dump);
      lookup = replaced;
    }
  }
  std::optional<CredentialKey> key;
  if (const auto* found = std::get_if<CredentialKey>(&lookup)) key = *found;
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  // Each load says anew what is held back.
  held.account.reset();
  held.api_keys.clear();
  held.error_id.clear();
  held.waiting_for_key = !key;
  const bool holding = hold_back_unopened(dump, key, held);
  AppStateContext state = restore_state_from_dump(std::move(dump), key);
  if (lost) state.errors.push_back(std::move(*lost));
  if (holding) {
    // Told once, for all that is held back.
    AppError error = new_app_error(held_back_message(
        key ? KeyTrouble::SealedWithAnotherKey : std::get<MissingKey>(lookup).trouble, held));
    held.error_id = error.id;
    state.errors.push_back(std::move(error));
    state_log().warn("The stored credentials are kept sealed; the account shows signed out");
  }
  return state;
}

bool credentials_held_back() {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  return held.waiting_for_key;
}

void open_held_back_credentials(AppStateContext& state, const CredentialKey& key) {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  if (!held.waiting_for_key) return;
  held.waiting_for_key = false;
  forget_superseded(held, state);
  if (held.account) {
    if (auto token = unprotect_credential(key, held.account->token.value_or(""))) {
      state.account_context.account = {held.account->email, std::move(*token)};
      held.account.reset();
    }
  }
  for (auto& model : state.models_context.conversation_models) {
    auto kept = held.api_keys.find(model.model);
    if (kept == held.api_keys.end()) continue;
    if (auto plain = unprotect_credential(key, kept->second)) {
      api_key_of(model) = std::move(*plain);
      held.api_keys.erase(kept);
    }
  }
  std::erase_if(state.errors, [&](const AppError& error) { return error.id == held.error_id; });
  held.error_id.clear();
  if (held.account || !held.api_keys.empty()) {
    // The key came, but not the one these were sealed with.
    AppError error = new_app_error(held_back_message(KeyTrouble::SealedWithAnotherKey, held));
    held.error_id = error.id;
    state.errors.push_back(std::move(error));
  }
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
