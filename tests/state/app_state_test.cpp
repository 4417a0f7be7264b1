/*
 * Pins the JSON of the application state in two forms: the live text with its patch messages, and
 * the stored dump. Live states start from the default context, are changed in one place, then
 * written or diffed. Stored inputs derive from a dumped default state, as an object, a positional
 * array or a five-member minimum, and the reader must fill in defaults or refuse with a set
 * message. The last part writes a state through a drain and compares the joined pieces with the
 * undivided text.
 */
#include <functional>

#include <gtest/gtest.h>

#include "json/text_writer.h"
#include "records/app_error_json.h"
#include "state/app_state_dump.h"
#include "state/app_state_json.h"
#include "state/state_diff.h"
#include "state/state_persistence.h"
#include "state/state_subscription.h"
#include "state_samples.h"

namespace dravik {
namespace {

// A refused state records a failure and yields an empty string, so the caller can go on to its own
// comparisons.
std::string text_of(const AppStateContext& state) {
  auto text = json::to_text(state);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

TEST(AppStateText, AFreshStateBeginsWithTheRuntimePartsAndEndsWithReleases) {
  const std::string text = text_of(default_app_state_context());
  // Only the two ends of the text are pinned, which fixes the order there without spelling out the
  // whole state; the count of 26 in the value form catches a member added or dropped between them.
  EXPECT_TRUE(text.starts_with(
      R"({"update_context":{"state":"Idle"},"errors":[],"utils":{"recording_timer_ms":null,"recording_window_previous_state":null},)"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with(R"(,"releases_context":{"releases":[]}})"))
      << text.substr(text.size() - 100);
  auto value = json::to_value(default_app_state_context());
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 26u);
}

TEST(AppStateText, UpdateStatusForms) {
  // A status without data is a bare string, while one with data is an object with a single key, as
  // 42 under DownloadingUpdate.
  struct Row {
    UpdateState state;
    const char* text;
  };
  const std::vector<Row> rows = {
      {update_states::Idle{}, R"({"state":"Idle"})"},
      {update_states::CheckingForUpdates{}, R"({"state":"CheckingForUpdates"})"},
      {update_states::DownloadingUpdate{42}, R"({"state":{"DownloadingUpdate":42}})"},
      {update_states::Error{"timeout"}, R"({"state":{"Error":"timeout"}})"},
      {update_states::UpdateDownloaded{}, R"({"state":"UpdateDownloaded"})"},
  };
  for (const auto& row : rows) {
    // Text and value tree come from separate calls, so both are held to the same row. Only the
    // text comparison depends on the exact bytes.
    EXPECT_EQ(*json::to_text(UpdateContext{row.state}), row.text);
    EXPECT_EQ(*json::to_value(UpdateContext{row.state}), nlohmann::json::parse(row.text));
  }
}

TEST(AppStateText, TheShortcutTimerIsASystemTimeObject) {
  AppStateContext state = default_app_state_context();
  state.utils.recording_timer_ms = SystemTime{1'750'000'000, 5};
  EXPECT_NE(
      text_of(state).find(
          R"("utils":{"recording_timer_ms":{"secs_since_epoch":1750000000,"nanos_since_epoch":5},)"),
      std::string::npos);
  // One second before the epoch cannot be written, and the error from this nested member becomes
  // the result for the whole state. to_text is called directly because text_of would count the
  // refusal as a failure.
  state.utils.recording_timer_ms = SystemTime{-1, 0};
  auto refused = json::to_text(state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "SystemTime must be later than UNIX_EPOCH");
}

TEST(AppStateMessages, FullStateWrapsTheStateText) {
  AppStateContext state = default_app_state_context();
  state.input_device = "Mic";
  auto message = app_state_message_to_text(app_state_message::FullState{state});
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, "{\"FullState\":" + text_of(state) + "}");
}

TEST(AppStateMessages, PatchValuesListTheirKeysInByteOrder) {
  const AppStateContext before = default_app_state_context();
  AppStateContext with_error = before;
  // 1750000000 seconds after the epoch is 2025-06-15T15:06:40Z, the timestamp expected in the
  // patch below.
  with_error.errors.push_back(AppError{"e1", "Broken", DateTime{1'750'000'000, 0}});
  auto patch = diff_states(before, with_error);
  ASSERT_TRUE(patch);
  for (const auto& op : *patch) EXPECT_TRUE(op.path.starts_with("/errors")) << op.path;
  EXPECT_EQ(
      *app_state_message_to_text(app_state_message::Patch{*patch}),
      R"({"Patch":[{"op":"add","path":"/errors/0","value":{"id":"e1","message":"Broken","timestamp":"2025-06-15T15:06:40Z"}}]})");

  AppStateContext with_release = before;
  // Release makes the sorting visible: its values are given as id, version, description,
  // createdAt, updatedAt, yet the patch lists createdAt first and version last. The keys of
  // AppError are already in alphabetical order.
  with_release.releases_context.releases.push_back(Release{"r", "0.2.9", "notes", "c", "u"});
  auto release_patch = diff_states(before, with_release);
  ASSERT_TRUE(release_patch);
  EXPECT_EQ(
      *app_state_message_to_text(app_state_message::Patch{*release_patch}),
      R"({"Patch":[{"op":"add","path":"/releases_context/releases/0","value":{"createdAt":"c","description":"notes","id":"r","updatedAt":"u","version":"0.2.9"}}]})");
}

TEST(AppStateMessages, EveryOperationKindHasItsMemberOrder) {
  // The third field is the source path, written as "from" ahead of "path" for move and copy and
  // left out for the others. Remove also leaves out its null value. The last value is entered as
  // z, a and comes out as a, z because nlohmann::json sorts object keys.
  const std::vector<PatchOperation> operations = {
      {PatchOp::Add, "/a", "", 1},          {PatchOp::Remove, "/b", "", nullptr},
      {PatchOp::Replace, "/c", "", "x"},    {PatchOp::Move, "/d", "/e", nullptr},
      {PatchOp::Copy, "/f", "/g", nullptr}, {PatchOp::Test, "/h", "", {{"z", 1}, {"a", 2}}},
  };
  EXPECT_EQ(
      *app_state_message_to_text(app_state_message::Patch{operations}),
      R"({"Patch":[{"op":"add","path":"/a","value":1},{"op":"remove","path":"/b"},)"
      R"({"op":"replace","path":"/c","value":"x"},{"op":"move","from":"/e","path":"/d"},)"
      R"({"op":"copy","from":"/g","path":"/f"},{"op":"test","path":"/h","value":{"a":2,"z":1}}]})");
}

// The stored value of a fresh state, in object form and in array form.
nlohmann::json stored_object() {
  return *app_state_context_dump_to_json(
      to_state_dump(default_app_state_context(), CredentialKey{}));
}

nlohmann::json stored_array(std::size_t length) {
  // Position carries the meaning in the array form, so this order must match the reader's. Each
  // name must also exist in the dumped object, because the const operator[] of nlohmann::json
  // requires the key to be present.
  static const char* keys[] = {"shortcuts",
                               "language",
                               "interface_language",
                               "preferred_languages",
                               "input_device",
                               "transcription_model",
                               "conversation_model",
                               "active_persona",
                               "recording_window_context",
                               "models_context",
                               "settings_window_context",
                               "onboarding_window_context",
                               "personas_context",
                               "conversation_context",
                               "koboldcpp_server_context",
                               "history_context",
                               "account_context",
                               "permissions_context",
                               "challenge_context",
                               "mcp_context"};
  const nlohmann::json object = stored_object();
  auto array = nlohmann::json::array();
  // Elements past the twentieth are filler: a length of 21 gives the twenty members and then a 1.
  // The index test also keeps keys from being read past its end.
  for (std::size_t i = 0; i < length; ++i)
    array.push_back(i < 20 ? object[keys[i]] : nlohmann::json(1));
  return array;
}

nlohmann::json required_only() {
  const nlohmann::json object = stored_object();
  // These five members are enough for the reader to accept the object. The two contexts may be
  // empty because their own members have defaults too.
  return {{"shortcuts", object["shortcuts"]},
          {"language", "de"},
          {"interface_language", "en"},
          {"models_context", nlohmann::json::object()},
          {"onboarding_window_context", nlohmann::json::object()}};
}

TEST(StoredState, AbsentMembersTakeTheirDefaults) {
  auto dump = app_state_context_dump_from_json(required_only());
  ASSERT_TRUE(dump) << dump.error();
  EXPECT_EQ(dump->language, Language::German);
  // An absent list becomes English and Auto, whereas a stored empty list stays empty, as the next
  // test checks.
  EXPECT_EQ(dump->preferred_languages, (std::vector{Language::English, Language::Auto}));
  EXPECT_EQ(dump->input_device, std::nullopt);
  EXPECT_EQ(dump->transcription_model, std::nullopt);
  EXPECT_EQ(dump->conversation_model, std::nullopt);
  EXPECT_EQ(dump->active_persona, std::nullopt);
  EXPECT_EQ(dump->recording_window_context,
            (RecordingWindowContextDump{false, std::nullopt, std::nullopt, InterfaceTheme::Dark}));
  EXPECT_TRUE(dump->settings_window_context.open_settings_on_start);
  EXPECT_EQ(dump->onboarding_window_context.route, std::nullopt) << "no onboarding begun";
  EXPECT_EQ(dump->personas_context.personas, default_personas());
  EXPECT_TRUE(dump->conversation_context.dictionary.empty());
  EXPECT_TRUE(dump->conversation_context.replacements.empty());
  EXPECT_EQ(dump->koboldcpp_server_context, KoboldCppServerContextDump{});
  EXPECT_TRUE(dump->history_context.history.empty());
  EXPECT_EQ(dump->history_context.last_persona, std::nullopt);
  EXPECT_EQ(dump->account_context.account, Account{});
  EXPECT_TRUE(dump->permissions_context.accessibility);
  EXPECT_TRUE(dump->permissions_context.microphone);
  EXPECT_EQ(dump->challenge_context.challenges, default_challenges());
  EXPECT_TRUE(dump->mcp_context.server_configs.empty());
  // models_context is present but empty, so these defaults are filled in one level down, inside
  // the context.
  EXPECT_EQ(dump->models_context.transcription_models,
            default_models_context().transcription_models);
  EXPECT_EQ(dump->models_context.conversation_models, default_models_context().conversation_models);
}

TEST(StoredState, ReadsPresentMembersByTheirOwnRules) {
  struct Row {
    const char* name;
    void (*change)(nlohmann::json&);
    bool (*check)(const AppStateContextDump&);
  };
  const std::vector<Row> rows = {
      {"input_device null", [](nlohmann::json& v) { v["input_device"] = nullptr; },
       [](const AppStateContextDump& d) { return !d.input_device; }},
      {"input_device text", [](nlohmann::json& v) { v["input_device"] = "Mic"; },
       [](const AppStateContextDump& d) { return d.input_device == "Mic"; }},
      {"onboarding left at a route",
       [](nlohmann::json& v) {
         v["onboarding_window_context"] = {{"route", "/personas"}};
       },
       [](const AppStateContextDump& d) {
         return d.onboarding_window_context.route == "/personas";
       }},
      {"empty preferred languages",
       [](nlohmann::json& v) { v["preferred_languages"] = nlohmann::json::array(); },
       [](const AppStateContextDump& d) { return d.preferred_languages.empty(); }},
      {"live-state keys ignored",
       [](nlohmann::json& v) {
         // A number would fail if, for example, errors were read as a list, so acceptance shows
         // that the reader passes over these names.
         for (const char* key : {"errors", "utils", "update_context", "default_shortcuts",
                                 "default_personas_context", "releases_context", "unknown"}) {
           v[key] = 5;
         }
       },
       [](const AppStateContextDump& d) { return d.language == Language::German; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json value = required_only();
    row.change(value);
    auto dump = app_state_context_dump_from_json(std::move(value));
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_TRUE(row.check(*dump));
  }
}

TEST(StoredState, RefusesWhatItCannotRead) {
  struct Row {
    const char* name;
    nlohmann::json value;
    const char* message;
  };
  auto with = [](const char* key, nlohmann::json member) {
    nlohmann::json value = required_only();
    value[key] = std::move(member);
    return value;
  };
  // Two faults at once: a number where the account belongs, and no language. The expected message
  // names the number, so a bad value is reported ahead of a missing member.
  nlohmann::json no_language = with("account_context", 5);
  no_language.erase("language");
  // The length in a message is the index of the first absent element that has no default in array
  // form. With 3 elements, index 3 (preferred_languages) is passed over and index 4 (input_device)
  // is reported, though an object may omit input_device. With 11, it is index 11,
  // onboarding_window_context.
  const std::vector<Row> rows = {
      {"empty object", nlohmann::json::object(), "missing field `shortcuts`"},
      {"bad value before missing key", no_language,
       "invalid type: integer `5`, expected struct AccountContextDump"},
      {"input_device number", with("input_device", 5),
       "invalid type: integer `5`, expected a string"},
      {"personas_context null", with("personas_context", nullptr),
       "invalid type: null, expected struct PersonasContextDump"},
      {"a string", "text", "invalid type: string \"text\", expected struct AppStateContextDump"},
      {"null", nullptr, "invalid type: null, expected struct AppStateContextDump"},
      {"11 elements", stored_array(11),
       "invalid length 11, expected struct AppStateContextDump with 20 elements"},
      {"3 elements", stored_array(3),
       "invalid length 4, expected struct AppStateContextDump with 20 elements"},
      {"21 elements", stored_array(21), "invalid length 21, expected fewer elements in array"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Parentheses copy the value as it is; braces could wrap it in a one-element array and change
    // what is refused.
    auto dump = app_state_context_dump_from_json(nlohmann::json(row.value));
    ASSERT_FALSE(dump);
    EXPECT_EQ(dump.error(), row.message);
  }
}

TEST(StoredState, ArrayFormsAndTheWrittenObject) {
  // Twelve elements end with onboarding_window_context at index 11, the member whose absence gets
  // eleven elements refused above.
  auto twelve = app_state_context_dump_from_json(stored_array(12));
  ASSERT_TRUE(twelve) << twelve.error();
  EXPECT_EQ(twelve->personas_context.personas, default_personas());
  EXPECT_TRUE(twelve->permissions_context.accessibility) << "members 12 to 19 take their defaults";
  auto twenty = app_state_context_dump_from_json(stored_array(20));
  ASSERT_TRUE(twenty) << twenty.error();
  EXPECT_EQ(*twenty, *app_state_context_dump_from_json(stored_object()));

  const nlohmann::json written = stored_object();
  EXPECT_EQ(written.size(), 20u);
  // Unset optionals are written as null and not left out, which keeps the count at 20 and gives
  // stored_array a value for each name.
  EXPECT_EQ(written["input_device"], nullptr);
  EXPECT_EQ(written["active_persona"], nullptr);
  EXPECT_EQ(written["onboarding_window_context"], nlohmann::json({{"route", nullptr}}));
}

// The text as a save hands it to the file, a block at a time as the history is written.
std::string drained_text_of(const AppStateContext& state, std::size_t block) {
  std::string file;
  std::string out;
  json::TextDrain drain(out, block, [&](std::string_view bytes) {
    file += bytes;
    return true;
  });
  EXPECT_TRUE(json::append_text(out, state));
  EXPECT_FALSE(drain.stopped());
  // Text not yet handed over when writing ends is still in out, so the whole is the pieces in file
  // followed by that rest.
  return file + out;
}

// A save hands its text on between the history's entries and their messages; whatever the
// block, the pieces make up the very text written whole, and a drain that stops ends the text.
TEST(StoredState, TheTextHandedOnInBlocksIsTheWholeText) {
  struct Case {
    const char* what;
    int entries;
    int messages;
  };
  const std::vector<Case> cases = {
      {"no history", 0, 0},
      {"one entry without messages", 1, 0},
      {"one entry", 1, 3},
      {"many entries", 50, 4},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    AppStateContext state = default_app_state_context();
    for (int i = 0; i < row.entries; ++i)
      state.history_context.history.push_back(samples::history_entry(i, row.messages, 40));
    const std::string whole = text_of(state);
    // A block of 1 is the smallest threshold here, and whole.size() sits exactly on the length of
    // the text, where an off-by-one would lose or repeat the end.
    for (std::size_t block : {std::size_t{1}, std::size_t{100}, std::size_t{4096}, whole.size()}) {
      EXPECT_EQ(drained_text_of(state, block), whole) << "block " << block;
    }
  }
  AppStateContext state = default_app_state_context();
  for (int i = 0; i < 50; ++i) state.history_context.history.push_back(samples::history_entry(i));
  std::size_t taken = 0;
  std::string out;
  // The callback totals the bytes and answers false once they reach 5000. With pieces of exactly
  // 1000 bytes, the fifth would end the writing.
  json::TextDrain drain(out, 1000, [&](std::string_view bytes) {
    taken += bytes.size();
    return taken < 5000;
  });
  // A stop is no error to append_text, so its success alone does not mean the text is complete;
  // stopped() has to be asked as well.
  EXPECT_TRUE(json::append_text(out, state));
  EXPECT_TRUE(drain.stopped());
  // Bytes taken plus those left in out count what was written in all. Had the remaining entries
  // still been written, the sum would come near the full size.
  EXPECT_LT(taken + out.size(), text_of(state).size() / 2) << "no entry is written after the stop";
}

}  // namespace
}  // namespace dravik
