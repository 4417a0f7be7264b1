/*
 * Checks how an event is read from JSON, as a "name" with an optional "payload", and how the event
 * command refuses bad arguments. A large table runs through event_from_json() and pins the variant
 * read or the exact error; a smaller test then looks inside the payloads. The command tests go
 * through event_from_command_args(), which takes the event from under an "event" key and words its
 * errors differently: they give the place of the problem but not the offending value.
 */
#include <gtest/gtest.h>

#include "records/events_json.h"

namespace dravik {
namespace {

// Builds the list that ends an "unknown variant" error, such as "one of `A`, `B`", from
// event_names(), so the expected texts follow the list of events when it changes.
std::string all_names() {
  std::string out = "one of ";
  const auto& names = event_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, which leaves none at the end.
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// One input with its expected outcome. The error is a std::string because some rows join a literal
// with all_names() at run time.
struct ReadCase {
  const char* json;
  const char* name;   // the variant read, or nullptr when the read fails
  std::string error;  // the failure's text
};

// Exact texts also fix which check comes first when an input has several faults: an unknown name
// is reported before its payload is looked at.
TEST(EventReader, ChecksAndMessagesInOrder) {
  // Whether "payload" may be missing depends on the variant. Plain ones such as OpenSettings take
  // a missing or null payload and nothing else, ActionChangePersona may go without one, and
  // ActionAddText must have one. Elements are read before the length is judged, so [7] for a pair
  // reports the integer and ["m"] reports length 1. The name may also be an object with a single
  // key and a null value, though not in the array form, which needs both elements. Bytes run from
  // 0 to 255, so 256 fails.
  const ReadCase cases[] = {
      {R"({"name":"OpenSettings"})", "OpenSettings", ""},
      {R"({"name":"OpenSettings","payload":null})", "OpenSettings", ""},
      {R"({"payload":null,"name":"OpenSettings"})", "OpenSettings", ""},
      {R"({"name":"OpenSettings","extra":[1,2],"zzz":null})", "OpenSettings", ""},
      {R"({"name":"OpenSettings","payload":{}})", nullptr,
       "invalid type: map, expected unit variant Event::OpenSettings"},
      {R"({"name":"OpenSettings","payload":[]})", nullptr,
       "invalid type: sequence, expected unit variant Event::OpenSettings"},
      {R"({"name":"OpenSettings","payload":false})", nullptr,
       "invalid type: boolean `false`, expected unit variant Event::OpenSettings"},
      {R"({})", nullptr, "missing field `name`"},
      {R"({"payload":"x"})", nullptr, "missing field `name`"},
      {R"({"name":"openSettings"})", nullptr,
       "unknown variant `openSettings`, expected " + all_names()},
      {R"({"name":"OpenSettings "})", nullptr,
       "unknown variant `OpenSettings `, expected " + all_names()},
      {R"({"name":"Nope","payload":{"anything":1}})", nullptr,
       "unknown variant `Nope`, expected " + all_names()},
      {R"({"name":71})", nullptr, "invalid type: integer `71`, expected string or map"},
      {R"({"name":null})", nullptr, "invalid type: null, expected string or map"},
      {R"({"name":{"ActionRecording":null}})", "ActionRecording", ""},
      {R"({"name":{"ActionRecording":1}})", nullptr, "invalid type: integer `1`, expected unit"},
      {R"({"name":{}})", nullptr, "invalid value: map, expected map with a single key"},
      {R"({"name":{"ActionRecording":null,"OpenSettings":null}})", nullptr,
       "invalid value: map, expected map with a single key"},
      {R"({"name":{"openSettings":null}})", nullptr,
       "unknown variant `openSettings`, expected " + all_names()},
      {R"({"name":"ActionAddText"})", nullptr, "missing field `payload`"},
      {R"({"name":"ActionAddText","payload":null})", nullptr,
       "invalid type: null, expected a string"},
      {R"({"name":"ActionAddText","payload":"hi"})", "ActionAddText", ""},
      {R"({"name":"ActionChangePersona"})", "ActionChangePersona", ""},
      {R"({"name":"ActionChangeTranscriptionModel"})", "ActionChangeTranscriptionModel", ""},
      {R"({"name":"ActionChangeConversationModel"})", "ActionChangeConversationModel", ""},
      {R"({"name":"ActionChangeTheme"})", "ActionChangeTheme", ""},
      {R"({"name":"ActionChangeInputDevice"})", "ActionChangeInputDevice", ""},
      {R"({"name":"ActionChangeInputDevice","payload":5})", nullptr,
       "invalid type: integer `5`, expected a string"},
      {R"({"name":"ActionTransformationSuccess"})", nullptr, "missing field `payload`"},
      {R"({"name":"ActionTransformationSuccess","payload":[]})", "ActionTransformationSuccess", ""},
      {R"({"name":"ActionTransformationSuccess","payload":[1]})", nullptr,
       "invalid length 1, expected fewer elements in array"},
      {R"({"name":"ActionTransformationSuccess","payload":null})", nullptr,
       "invalid type: null, expected tuple variant Event::ActionTransformationSuccess"},
      {R"({"name":"DownloadTranscriptionModelError","payload":["m"]})", nullptr,
       "invalid length 1, expected tuple variant Event::DownloadTranscriptionModelError with 2 "
       "elements"},
      {R"({"name":"DownloadTranscriptionModelError","payload":[]})", nullptr,
       "invalid length 0, expected tuple variant Event::DownloadTranscriptionModelError with 2 "
       "elements"},
      {R"({"name":"DownloadTranscriptionModelError","payload":[7]})", nullptr,
       "invalid type: integer `7`, expected a string"},
      {R"({"name":"DownloadTranscriptionModelError","payload":["m","e","x"]})", nullptr,
       "invalid length 3, expected fewer elements in array"},
      {R"({"name":"DownloadTranscriptionModelError","payload":"m"})", nullptr,
       "invalid type: string \"m\", expected tuple variant Event::DownloadTranscriptionModelError"},
      {R"({"name":"DownloadTranscriptionModelError","payload":["m","e"]})",
       "DownloadTranscriptionModelError", ""},
      {R"({"name":"ActionUpdateOrCreateHistory","payload":[null,[]]})",
       "ActionUpdateOrCreateHistory", ""},
      {R"({"name":"ActionUpdateOrCreateHistory","payload":[null]})", nullptr,
       "invalid length 1, expected tuple variant Event::ActionUpdateOrCreateHistory with 2 "
       "elements"},
      {R"({"name":"ActionUpdateOrCreateHistory","payload":[true,[]]})", nullptr,
       "invalid type: boolean `true`, expected struct Persona"},
      {R"({"name":"ActionUpdateOrCreateHistory","payload":[null,5]})", nullptr,
       "invalid type: integer `5`, expected a sequence"},
      {R"({"name":"ActionChangeOpenSettingsOnStart","payload":1})", nullptr,
       "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"ActionChangeOpenSettingsOnStart","payload":"true"})", nullptr,
       "invalid type: string \"true\", expected a boolean"},
      {R"(["ActionRecording",null])", "ActionRecording", ""},
      {R"(["ActionRecording"])", nullptr,
       "invalid length 1, expected adjacently tagged enum Event"},
      {R"([])", nullptr, "invalid length 0, expected adjacently tagged enum Event"},
      {R"([{"ActionRecording":null},null])", nullptr,
       "invalid type: map, expected variant identifier"},
      {R"(["ActionAddText","hi",0])", nullptr,
       "invalid length 3, expected fewer elements in array"},
      {R"(["ActionAddText",5,0])", nullptr, "invalid type: integer `5`, expected a string"},
      {R"("OpenSettings")", nullptr,
       "invalid type: string \"OpenSettings\", expected adjacently tagged enum Event"},
      {R"(null)", nullptr, "invalid type: null, expected adjacently tagged enum Event"},
      {R"(5)", nullptr, "invalid type: integer `5`, expected adjacently tagged enum Event"},
      {R"({"name":"OpenSettings","name":"CloseSettings"})", "CloseSettings", ""},
      {R"({"name":"ActionAddFile","payload":[0,17,255]})", "ActionAddFile", ""},
      {R"({"name":"ActionAddFile","payload":[256]})", nullptr,
       "invalid value: integer `256`, expected u8"},
      {R"({"name":"ActionUpdatePreferredLanguages","payload":["en","auto"]})",
       "ActionUpdatePreferredLanguages", ""},
  };
  for (const auto& c : cases) {
    // Parsing comes first and throws on malformed text, so the inputs must be valid JSON. It also
    // keeps the last of two equal keys, which is why the row with two names reads as
    // CloseSettings.
    auto r = event_from_json(nlohmann::json::parse(c.json));
    // A null name marks a row whose read must fail, and only then is the error compared.
    if (c.name) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      EXPECT_EQ(event_name(*r), c.name) << c.json;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

// The table above compares only variant names, so this test opens the payloads themselves.
TEST(EventReader, PayloadValuesArriveIntact) {
  // Two different strings, so that a swap of the pair's halves would be noticed.
  auto pair = event_from_json(nlohmann::json::parse(
      R"({"name":"DownloadTranscriptionModelError","payload":["tiny","disk full"]})"));
  ASSERT_TRUE(pair.ok());
  const auto& error = std::get<events::DownloadTranscriptionModelError>(*pair);
  EXPECT_EQ(error.first, "tiny");
  EXPECT_EQ(error.second, "disk full");
  // A null payload has to arrive as an empty optional, not as a persona with default fields.
  auto persona =
      event_from_json(nlohmann::json::parse(R"({"name":"ActionChangePersona","payload":null})"));
  ASSERT_TRUE(persona.ok());
  EXPECT_FALSE(std::get<events::ActionChangePersona>(*persona).value.has_value());
}

// Fixes positions as well as names: an event added, removed or moved ahead of these entries shifts
// the numbers. With 99 names the indexes run from 0 to 98, so 97 is the last but one.
TEST(EventReader, VariantNameLookup) {
  EXPECT_EQ(*event_variant_from_name("ActionCenterWindow"), 0u);
  EXPECT_EQ(*event_variant_from_name("ActionGetReleasesError"), 97u);
  EXPECT_EQ(event_names().size(), 99u);
  // Digits are not taken as an index, although 71 would be within range.
  EXPECT_FALSE(event_variant_from_name("71").ok());
}

// Each refusal starts with the same prefix and ends with its own reason, followed by the place in
// the event where reading failed, if it got that far: "at name", "at payload" or "at the top".
TEST(EventCommand, RefusalTexts) {
  const std::string prefix = "invalid args `event` for command `event`: ";
  // No arguments at all stands for a call that sent raw bytes, and is worded differently from an
  // object that lacks the key.
  EXPECT_EQ(
      event_from_command_args(std::nullopt).error(),
      prefix +
          "command event expected a value for key event but the IPC call used a bytes payload");
  EXPECT_EQ(event_from_command_args(nlohmann::json::object()).error(),
            prefix + "command event missing required key event");
  // event_from_json() would quote the name here, as in "unknown variant `Nope`"; the command's
  // text leaves it out.
  EXPECT_EQ(event_from_command_args(nlohmann::json::parse(R"({"event":{"name":"Nope"}})")).error(),
            prefix + "unknown variant, expected " + all_names() + " at name");
  EXPECT_EQ(event_from_command_args(nlohmann::json::parse(R"({"event":{"name":"ActionAddText"}})"))
                .error(),
            prefix + "missing field `payload` at the top");
  // The page's own input never comes back: what it typed (an API key) would go on into its log.
  const std::string flood(1 << 20, 'x');
  EXPECT_EQ(event_from_command_args(nlohmann::json{{"event", {{"name", flood}}}}).error(),
            prefix + "unknown variant, expected " + all_names() + " at name");
  // The same for a payload of the wrong type: the error says only that it was a string, where
  // event_from_json() would add the string itself.
  EXPECT_EQ(event_from_command_args(
                nlohmann::json{
                    {"event", {{"name", "ActionChangeOpenSettingsOnStart"}, {"payload", flood}}}})
                .error(),
            prefix + "invalid type: string, expected a boolean at payload");
  // The accepted case, to show that the event under the key is read like any other.
  auto ok = event_from_command_args(nlohmann::json::parse(R"({"event":{"name":"OpenSettings"}})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(std::holds_alternative<events::OpenSettings>(*ok));
}

}  // namespace
}  // namespace dravik
