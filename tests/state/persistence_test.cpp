/*
 * Checks the way application state takes between memory and the store file, in both directions.
 * Loading parses the `app_state` value into a dump, migrates it and restores a state from it;
 * saving turns a state into a dump with sealed credentials and then into JSON. The first groups of
 * tests call these steps directly, on store files written by store_with or on dumps built in
 * memory. The LoadAppState tests go through the shared state instead, where the app handle is set
 * and the file put in the data folder before load_app_state runs.
 */
#include "state/state_persistence.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "state/state.h"
#include "support/store_support.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

using testing::random_key;
using testing::read_file;

// Gives the whole stored document, so callers pick `app_state` out of it themselves, except where
// the complete file is wanted with its other keys.
nlohmann::json golden(const std::string& name) {
  return nlohmann::json::parse(read_file(fs::path(DRAVIK_STORE_GOLDEN) / name));
}

// A store file of its own, holding `app_state`.
std::shared_ptr<KeyValueStore> store_with(const fs::path& folder, const nlohmann::json& app_state) {
  const fs::path path = folder / "app_state.json";
  fs::create_directories(folder);
  // The stream is a temporary, closed at the end of this statement, so the text is fully written
  // before the store opens the file.
  std::ofstream(path) << nlohmann::json({{"app_state", app_state}}).dump();
  auto store = open_store_at(path);
  EXPECT_TRUE(store) << store.error();
  return *store;
}

// Works for OpenAi models alone: std::get throws std::bad_variant_access for another kind of
// config. The reference points into `model` and lives no longer than it does.
const model_config::OpenAi& openai(const ConversationModel& model) {
  return std::get<model_config::OpenAi>(model.config);
}

TEST(InitialState, HoldsTheDocumentedValues) {
  const AppStateContext state = default_app_state_context();
  EXPECT_EQ(state.shortcuts, build_default_shortcuts());
  EXPECT_EQ(state.default_shortcuts, build_default_shortcuts());
  EXPECT_EQ(state.preferred_languages, (std::vector{Language::English, Language::Auto}));
  EXPECT_EQ(state.transcription_model, "use_openai");
  EXPECT_EQ(state.conversation_model, "gpt-4.1-mini");
  EXPECT_EQ(state.input_device, std::nullopt);
  EXPECT_TRUE(state.recording_window_context.minimized);
  EXPECT_EQ(state.recording_window_context.theme, InterfaceTheme::Dark);
  EXPECT_TRUE(state.settings_window_context.open_settings_on_start);
  EXPECT_EQ(state.models_context, default_models_context());
  EXPECT_EQ(state.personas_context.personas, default_personas());
  EXPECT_EQ(state.default_personas_context.personas, default_personas());
  EXPECT_EQ(state.challenge_context.challenges, default_challenges());
  EXPECT_FALSE(state.permissions_context.accessibility);
  EXPECT_FALSE(state.permissions_context.microphone);
  EXPECT_TRUE(state.history_context.history.empty());
}

// The old layout needs every migration and holds credentials in the clear.
TEST(LoadingAStore, MigratesAnOldLayout) {
  testing::TempHome home;
  testing::clear_log_lines();
  auto store = store_with(home.root() / "old", golden("old_layout.json")["app_state"]);
  auto loaded = read_state_from_store(*store);
  ASSERT_TRUE(loaded) << loaded.error();
  // Two layers come back: the outer one fails when the value cannot be read, the inner one is
  // empty when the store has no `app_state`. Both have to be checked before `**loaded` below.
  ASSERT_TRUE(*loaded);
  const AppStateContext& state = **loaded;

  // Walks the real migration table, so a migration added there fails here until old_layout.json
  // needs it too. Exactly one log line per name also rules out a migration that runs twice.
  for (const auto& migration : state_migrations()) {
    EXPECT_EQ(
        testing::count_log_lines("Applied migration: " + std::string(migration.migration_name)), 1)
        << migration.migration_name;
  }
  ASSERT_EQ(state.challenge_context.challenges.size(), 1u);
  EXPECT_EQ(state.challenge_context.challenges[0], customize_shortcuts_challenge());
  EXPECT_EQ(state.shortcuts.personas, build_default_shortcuts().personas);
  EXPECT_EQ(state.shortcuts.recording, (std::vector<std::string>{"Control", "Space"}));
  const auto& personas = state.personas_context.personas;
  ASSERT_EQ(personas.size(), 4u);
  EXPECT_EQ(personas[0].id, "same");
  // A set drops duplicates, so four entries for four personas mean that no id occurs twice. The
  // first persona keeps "same" and the last keeps "p1"; only the two between them are renamed.
  std::set<std::string> ids;
  for (const auto& persona : personas) ids.insert(persona.id);
  EXPECT_EQ(ids.size(), 4u) << "the second and third get new, different ids";
  EXPECT_EQ(personas[1].id.size(), 36u);
  EXPECT_EQ(personas[3].id, "p1");

  EXPECT_EQ(state.language, Language::German);
  EXPECT_EQ(state.interface_language, Language::French);
  EXPECT_EQ(state.preferred_languages, (std::vector{Language::English, Language::Auto}));
  EXPECT_EQ(state.input_device, "USB Microphone");
  // The chosen model's name is taken as stored, even though the list of transcription models
  // checked below is the default one.
  EXPECT_EQ(state.transcription_model, "whisper-retired");
  ASSERT_TRUE(state.active_persona);
  EXPECT_EQ(state.history_context.last_persona, (PersonaHistory{"p1", "Writer"}));
  EXPECT_EQ(state.history_context.current_history_id, "h1");
  ASSERT_EQ(state.history_context.history.size(), 1u);
  EXPECT_EQ(state.models_context.transcription_models,
            default_models_context().transcription_models);
  ASSERT_EQ(state.models_context.conversation_models.size(), 1u);
  EXPECT_EQ(openai(state.models_context.conversation_models[0]).api_key, "sk-plain-from-before");
  EXPECT_EQ(state.account_context.account.email, "user@example.com");
  // This token was never sealed, so it is read as it stands. It stays readable in the file until
  // the next save, which is checked at the end of this test.
  EXPECT_EQ(state.account_context.account.token, "plain-token-from-before");
  EXPECT_EQ(state.account_context.login, LoginState{});
  EXPECT_EQ(state.recording_window_context.state,
            RecordingWindowState{recording_window_state::Closed{}});
  EXPECT_TRUE(state.recording_window_context.minimized);
  EXPECT_EQ(state.recording_window_context.minimized_position, (RecordingWindowPosition{10.5, 20}));
  EXPECT_EQ(state.recording_window_context.theme, InterfaceTheme::Light);
  EXPECT_FALSE(state.settings_window_context.open_settings_on_start);
  EXPECT_EQ(state.settings_window_context.state, WindowVisibility::Closed);
  EXPECT_EQ(state.onboarding_window_context, OnboardingWindowContext{}) << "no onboarding begun";
  EXPECT_EQ(state.conversation_context.dictionary, std::vector<std::string>{"Dravik"});
  EXPECT_EQ(state.conversation_context.replacements.size(), 1u);
  EXPECT_TRUE(state.conversation_context.conversation.empty());
  EXPECT_TRUE(state.permissions_context.accessibility);
  EXPECT_FALSE(state.permissions_context.microphone);
  EXPECT_TRUE(state.errors.empty()) << "errors are never restored";
  EXPECT_EQ(state.default_personas_context.personas, default_personas());

  // The next save writes the credentials protected.
  const CredentialKey key = random_key();
  // With a key passed in, the dump is sealed under exactly that key and comes back directly. The
  // overload without a key, used in a later test, uses the current user's key and returns a result
  // that can fail.
  auto written = app_state_context_dump_to_json(to_state_dump(state, key));
  ASSERT_TRUE(written);
  const std::string text = written->dump();
  EXPECT_EQ(text.find("plain-token-from-before"), std::string::npos);
  EXPECT_EQ(text.find("sk-plain-from-before"), std::string::npos);
  EXPECT_NE(text.find("user@example.com"), std::string::npos) << "the e-mail stays in the clear";
  // "h1" was loaded from the old file above, but a dump writes null in its place. The id therefore
  // does not survive the first save, and the second load ends without one.
  EXPECT_EQ((*written)["history_context"]["current_history_id"], nullptr);
  // Moving hands the JSON over to the parser, so everything that looks at `written` has to come
  // before this line.
  auto again = app_state_context_dump_from_json(std::move(*written));
  ASSERT_TRUE(again) << again.error();
  AppStateContext restored = restore_state_from_dump(std::move(*again), key);
  EXPECT_EQ(restored.account_context.account.token, "plain-token-from-before");
  EXPECT_EQ(openai(restored.models_context.conversation_models[0]).api_key, "sk-plain-from-before");
  EXPECT_EQ(restored.history_context.current_history_id, std::nullopt);
}

// An onboarding quit halfway opens again where it was left; which download it waits for, and
// whether its window was open, belong to the run alone.
TEST(LoadingAStore, AnOnboardingLeftHalfwayKeepsItsRoute) {
  AppStateContext state = default_app_state_context();
  state.onboarding_window_context = {WindowVisibility::Open, "/personas", "ggml-tiny.bin"};
  const CredentialKey key = random_key();
  auto written = app_state_context_dump_to_json(to_state_dump(state, key));
  ASSERT_TRUE(written);
  // Compares the whole object, not just the route: if the window's visibility or "ggml-tiny.bin"
  // were written as well, this would fail.
  EXPECT_EQ((*written)["onboarding_window_context"], nlohmann::json({{"route", "/personas"}}));
  auto read = app_state_context_dump_from_json(std::move(*written));
  ASSERT_TRUE(read) << read.error();
  const AppStateContext restored = restore_state_from_dump(std::move(*read), key);
  EXPECT_EQ(restored.onboarding_window_context,
            (OnboardingWindowContext{WindowVisibility::Closed, "/personas", std::nullopt}));
}

// Each migration alone: what it changes, and what it leaves as it is.
TEST(LoadingAStore, EachMigrationChangesOnlyWhatItMust) {
  // Builds a new dump for each row, so that what one row prepares cannot reach the next. The
  // default state needs none of the three migrations, which is why the rows with an empty
  // `prepare` expect no change.
  auto base = [] {
    AppStateContextDump dump = to_state_dump(default_app_state_context(), random_key());
    return dump;
  };
  struct Row {
    const char* name;
    // The position in state_migrations(): 0 adds the missing challenge, 1 deals with the personas
    // shortcut, 2 with repeated persona ids. Reordering that table means renumbering these rows.
    std::size_t migration;
    void (*prepare)(AppStateContextDump&);
    bool changes;
  };
  const std::vector<Row> rows = {
      {"challenge list with it", 0, [](AppStateContextDump&) {}, false},
      {"challenge list without it", 0,
       [](AppStateContextDump& d) {
         std::erase_if(d.challenge_context.challenges, [](const Challenge& c) {
           return c.id == ChallengeName::CustomizeShortcuts;
         });
       },
       true},
      {"no personas shortcut", 1, [](AppStateContextDump& d) { d.shortcuts.personas = {}; }, false},
      {"one key", 1, [](AppStateContextDump& d) { d.shortcuts.personas = {"P"}; }, true},
      {"two keys", 1,
       [](AppStateContextDump& d) {
         // Two keys are already enough to be left alone. Of the four shortcut rows only the single
         // key {"P"} is changed; no keys at all means no shortcut is set, and that is kept too.
         d.shortcuts.personas = {"Alt", "P"};
       },
       false},
      {"three keys", 1,
       [](AppStateContextDump& d) {
         d.shortcuts.personas = {"Alt", "Shift", "P"};
       },
       false},
      {"distinct persona ids", 2, [](AppStateContextDump&) {}, false},
      {"a duplicated id", 2,
       [](AppStateContextDump& d) {
         // The second persona takes over the id of the first, the smallest case in which an id is
         // repeated.
         d.personas_context.personas[1].id = d.personas_context.personas[0].id;
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AppStateContextDump dump = base();
    row.prepare(dump);
    // Copied after `prepare`, so the comparison below sees the migration's work and not the row's
    // own edits.
    const AppStateContextDump before = dump;
    auto changed = state_migrations()[row.migration].apply(dump);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, row.changes);
    // The reported flag and the real effect have to agree. For {"P"} the migration returns true
    // and the dump differs from `before`; for {"Alt", "P"} it returns false and the dump is equal.
    EXPECT_EQ(dump == before, !row.changes);
  }
  AppStateContextDump dump = base();
  // One challenge is put in and erased again, which leaves an empty list. What back() finds
  // afterwards can only have come from migration 0.
  dump.challenge_context.challenges = {customize_shortcuts_challenge()};
  dump.challenge_context.challenges.erase(dump.challenge_context.challenges.begin());
  ASSERT_TRUE(state_migrations()[0].apply(dump));
  EXPECT_EQ(dump.challenge_context.challenges.back(), customize_shortcuts_challenge());
}

// Sealed values this user's key cannot open (a store copied from another user, or sealed before
// a keyring lost its key) stay in the store as they were, the account shows signed out and the
// user is told once; signing in again seals the new token with the user's own key.
TEST(LoadingAStore, CredentialsThatCannotBeOpenedAreKeptAndSignOut) {
  testing::TempHome home;
  // This user has a key (without a keyring, in the key file) that cannot open the copied values.
  ASSERT_TRUE(std::holds_alternative<CredentialKey>(current_user_credential_key()));
  AppStateContext state = default_app_state_context();
  state.account_context.account = {"user@example.com", "the-token"};
  // With a single model left, index 0 means the same model in every dump and reload below. The
  // std::get after it relies on that model having an OpenAi config.
  state.models_context.conversation_models.resize(1);
  std::get<model_config::OpenAi>(state.models_context.conversation_models[0].config).api_key =
      "sk-1";
  // The random key is not kept anywhere, so nothing later in the test can open these values. That
  // stands in for a store sealed by another user.
  const AppStateContextDump copied = to_state_dump(state, random_key());
  const std::optional<std::string> copied_key =
      openai(copied.models_context.conversation_models[0]).api_key;
  auto value = app_state_context_dump_to_json(copied);
  ASSERT_TRUE(value);
  auto store = store_with(home.root() / "copied", *value);
  auto loaded = read_state_from_store(*store);
  // Credentials that cannot be opened do not make the load fail. The trouble shows in the state's
  // `errors`, and once only, although both the token and the API key stayed shut.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->account_context.account.token, std::nullopt) << "signed out";
  EXPECT_EQ((*loaded)->account_context.account.email, std::nullopt) << "and shown so";
  EXPECT_EQ(openai((*loaded)->models_context.conversation_models[0]).api_key, std::nullopt);
  ASSERT_EQ((*loaded)->errors.size(), 1u);
  EXPECT_NE((*loaded)->errors[0].message.find("Please sign in again"), std::string::npos)
      << (*loaded)->errors[0].message;

  // A save of other changes writes them back as the store held them.
  AppStateContext changed = **loaded;
  changed.input_device = "another microphone";
  auto saved = to_state_dump(changed);
  ASSERT_TRUE(saved) << saved.error();
  // `changed` has neither token nor e-mail at this point, yet the dump carries the account exactly
  // as it was copied. Writing out the empty fields instead would lose the sealed values with the
  // first unrelated save.
  EXPECT_EQ(saved->account_context.account, copied.account_context.account);
  EXPECT_EQ(openai(saved->models_context.conversation_models[0]).api_key, copied_key);

  // Signed in again: the new token is the user's own, sealed; the key not entered again stays kept.
  changed.account_context.account = {"user@example.com", "new-token"};
  auto signed_in = to_state_dump(changed);
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_TRUE(is_protected_credential(signed_in->account_context.account.token.value_or("")));
  // Holding back works per credential: the new token replaces the old sealed one, while the API
  // key, still empty in the state, is written back unchanged.
  EXPECT_EQ(openai(signed_in->models_context.conversation_models[0]).api_key, copied_key);
  auto again = app_state_context_dump_to_json(*signed_in);
  ASSERT_TRUE(again);
  auto again_store = store_with(home.root() / "signed-in", *again);
  auto reloaded = read_state_from_store(*again_store);
  ASSERT_TRUE(reloaded && *reloaded);
  // The account now opens because its token was sealed with the user's own key. The API key is
  // still under the discarded one, so it stays closed after this load too.
  EXPECT_EQ((*reloaded)->account_context.account, (Account{"user@example.com", "new-token"}));
  EXPECT_EQ(openai((*reloaded)->models_context.conversation_models[0]).api_key, std::nullopt);

  // The counterpart: the same state sealed with the user's own key opens without an error, so the
  // failures above come from the foreign key alone.
  auto own = app_state_context_dump_to_json(*to_state_dump(state));
  ASSERT_TRUE(own);
  auto own_store = store_with(home.root() / "own", *own);
  auto own_loaded = read_state_from_store(*own_store);
  ASSERT_TRUE(own_loaded && *own_loaded);
  EXPECT_EQ((*own_loaded)->account_context.account.token, "the-token");
  EXPECT_TRUE((*own_loaded)->errors.empty());
}

// The message reaches the log and the terminal: it names the place and the kind of the
// fault, never the user's content.
TEST(LoadingAStore, RefusesAValueItCannotRead) {
  struct Row {
    const char* name;
    nlohmann::json value;
    const char* message;
  };
  // Starts from a new copy of the old layout each time and replaces one top-level member, so each
  // value built this way has a single fault.
  auto with = [](const char* key, nlohmann::json member) {
    nlohmann::json value = golden("old_layout.json")["app_state"];
    value[key] = std::move(member);
    return value;
  };
  nlohmann::json theme = golden("old_layout.json")["app_state"];
  // This fault sits one level deeper, where `with` would have to replace the whole window context.
  // The expected message has to give the full path, recording_window_context.theme.
  theme["recording_window_context"]["theme"] = "my secret diary";
  const std::vector<Row> rows = {
      {"a text", "a secret state",
       "invalid type: string, expected struct AppStateContextDump at the top"},
      {"a number", 5, "invalid type: integer, expected struct AppStateContextDump at the top"},
      {"an empty object", nlohmann::json::object(), "missing field `shortcuts` at the top"},
      {"a device that is no text", with("input_device", {{"note", "my secret diary"}}),
       "invalid type: map, expected a string at input_device"},
      {"a device that is a number", with("input_device", 12345),
       "invalid type: integer, expected a string at input_device"},
      {"a theme of the user's text", theme,
       "unknown variant, expected `Light` or `Dark` at recording_window_context.theme"},
  };
  testing::TempHome home;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::clear_log_lines();
    // The row's name becomes part of the path, and the path is part of the error text. A name
    // containing "secret" or "12345" would therefore trip the checks for leaked content below.
    const fs::path folder = home.root() / row.name;
    auto store = store_with(folder, row.value);
    const std::string before = read_file(folder / "app_state.json");
    auto loaded = read_state_from_store(*store);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(row.message), std::string::npos) << loaded.error();
    EXPECT_EQ(loaded.error().find("secret"), std::string::npos) << loaded.error();
    EXPECT_EQ(loaded.error().find("12345"), std::string::npos) << loaded.error();
    EXPECT_NE(loaded.error().find((folder / "app_state.json").string()), std::string::npos);
    // The old layout needs every migration, so a count of zero shows that the value is refused
    // before any of them runs.
    EXPECT_EQ(testing::count_log_lines("Applied migration: "), 0);
    EXPECT_EQ(read_file(folder / "app_state.json"), before);
  }
}

TEST(LoadingAStore, AStoreWithoutTheKeyGivesNothing) {
  testing::TempHome home;
  testing::clear_log_lines();
  fs::create_directories(home.root() / "nokey");
  std::ofstream(home.root() / "nokey/app_state.json") << R"({"other":1})";
  auto store = open_store_at(home.root() / "nokey/app_state.json");
  ASSERT_TRUE(store);
  auto loaded = read_state_from_store(**store);
  ASSERT_TRUE(loaded);
  // A missing `app_state` is no fault: the call succeeds and the optional inside is empty, unlike
  // the refused values of the test above.
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(testing::count_log_lines("Applied migration: "), 0);
}

// Through the state: an unreadable file stops the load, and no save ever replaces it.
TEST(LoadAppState, NeverOverwritesAFileItRefused) {
  struct Row {
    const char* name;
    std::string text;
  };
  // The first two texts are not valid JSON. The third one is, but its `app_state` is a string, so
  // it can only be refused once the value itself is read.
  const std::vector<Row> rows = {
      {"truncated", R"({"app_state":{"shortcuts":{"recording":[)"},
      {"not JSON", "garbage"},
      {"unreadable value", R"({"app_state":"text"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Made inside the loop so that every row starts with a home of its own, before the data folder
    // is asked for.
    testing::TempHome home;
    set_state_app_handle(testing::test_shell());
    fs::create_directories(app_data_folder().value());
    const fs::path path = app_data_folder().value() / "app_state.json";
    std::ofstream(path) << row.text;
    testing::clear_log_lines();
    Status loaded = load_app_state();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(path.string()), std::string::npos) << loaded.error();
    EXPECT_EQ(testing::count_log_lines("App state loaded from store"), 0);
    // Gives the state a real difference from what was loaded, so the save that follows has
    // something to write.
    update_state([](AppStateContext& s) { s.input_device = "changed"; });
    // The save has to report failure, not merely skip the write, and the file must still hold the
    // row's text byte for byte.
    EXPECT_FALSE(flush_state_to_store());
    EXPECT_EQ(read_file(path), row.text);
  }
}

TEST(LoadAppState, TakesTheStoredStateAndLogsIt) {
  testing::TempHome home;
  set_state_app_handle(testing::test_shell());
  fs::create_directories(app_data_folder().value());
  // Writes the complete golden document, not just its `app_state`, because the last check needs
  // the neighbouring key.
  std::ofstream(app_data_folder().value() / "app_state.json") << golden("old_layout.json").dump();
  testing::clear_log_lines();
  ASSERT_TRUE(load_app_state());
  EXPECT_EQ(testing::count_log_lines("App state loaded from store"), 1);
  const AppStateContext state = get_state();
  EXPECT_EQ(state.input_device, "USB Microphone");
  EXPECT_EQ(state.account_context.account.token, "plain-token-from-before");

  ASSERT_TRUE(flush_state_to_store());
  const std::string text = read_file(app_data_folder().value() / "app_state.json");
  EXPECT_EQ(text.find("plain-token-from-before"), std::string::npos);
  // A save replaces `app_state` and leaves the other keys of the store file in place; writing the
  // file anew from the state alone would drop "other_key".
  EXPECT_EQ(nlohmann::json::parse(text)["other_key"], "kept");
}

}  // namespace
}  // namespace dravik
