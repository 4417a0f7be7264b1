/*
 * Pins the exact text of events in two written forms, the JSON that is stored or sent as text and
 * the debug text. A table covers small payloads, from no payload at all to lists, options and
 * strings that need escaping. Two further tests look at what the debug text leaves out: a login
 * token, and the bulk of very large payloads. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "records/events_json.h"

namespace dravik {
namespace {

// One event with its expected JSON and debug text; both are compared byte for byte, so spacing and
// escaping count.
struct WriteCase {
  Event event;
  const char* text;
  const char* debug;
};

TEST(EventWriter, TextAndDebugForms) {
  const WriteCase cases[] = {
      {events::ActionOpenSettingsFromTray{}, R"({"name":"ActionOpenSettingsFromTray"})",
       "ActionOpenSettingsFromTray"},
      {events::ActionTransformationSuccess{},
       R"({"name":"ActionTransformationSuccess","payload":[]})", "ActionTransformationSuccess"},
      {events::ActionChangePersona{std::nullopt},
       R"({"name":"ActionChangePersona","payload":null})", "ActionChangePersona(None)"},
      {events::ActionChangeTheme{std::nullopt}, R"({"name":"ActionChangeTheme","payload":null})",
       "ActionChangeTheme(None)"},
      {events::ActionTranscriptionSuccess{""},
       R"({"name":"ActionTranscriptionSuccess","payload":""})", "ActionTranscriptionSuccess(\"\")"},
      {events::DownloadTranscriptionModelError{"tiny", "no \"disk\""},
       R"({"name":"DownloadTranscriptionModelError","payload":["tiny","no \"disk\""]})",
       R"(DownloadTranscriptionModelError("tiny", "no \"disk\""))"},
      {events::ActionUpdateOrCreateHistory{std::nullopt, {}},
       R"({"name":"ActionUpdateOrCreateHistory","payload":[null,[]]})",
       "ActionUpdateOrCreateHistory(None, [])"},
      {events::ActionAddFile{{0, 17, 255}}, R"({"name":"ActionAddFile","payload":[0,17,255]})",
       "ActionAddFile([0, 17, 255])"},
      {events::ActionAddFile{{}}, R"({"name":"ActionAddFile","payload":[]})", "ActionAddFile([])"},
      {events::ActionUpdatePreferredLanguages{{Language::English, Language::Auto}},
       R"({"name":"ActionUpdatePreferredLanguages","payload":["en","auto"]})",
       "ActionUpdatePreferredLanguages([English, Auto])"},
      {events::ActionChangeOpenSettingsOnStart{true},
       R"({"name":"ActionChangeOpenSettingsOnStart","payload":true})",
       "ActionChangeOpenSettingsOnStart(true)"},
      {events::ActionAddText{"line\nbreak"}, R"({"name":"ActionAddText","payload":"line\nbreak"})",
       R"(ActionAddText("line\nbreak"))"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(event_to_json(text, c.event).ok());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(event_debug_text(c.event), c.debug);
    auto value = event_to_json(c.event);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, nlohmann::json::parse(text)) << c.text;
    // The value form sorts its keys, while the text form follows the writer's order. They agree
    // here because "name" sorts before "payload" and no payload in the table contains an object.
    EXPECT_EQ(json::value_to_text(*value), c.text);
  }
}

TEST(EventWriter, LoginTokenNeverReachesTheDebugText) {
  LoginVerifyResponse a;
  a.email = "me@example.com";
  a.token = "secret-token-1";
  LoginVerifyResponse b = a;
  // The two tokens differ in length as well as content, so equal debug texts also rule out a mask
  // that grows with the token or shows part of it.
  b.token = "other";
  std::string text_a = event_debug_text(events::ActionLoginVerifySuccess{a});
  EXPECT_EQ(text_a, event_debug_text(events::ActionLoginVerifySuccess{b}));
  EXPECT_NE(text_a.find("me@example.com"), std::string::npos);
  EXPECT_EQ(text_a.find("secret-token-1"), std::string::npos);
}

TEST(EventWriter, LargePayloadsAreCutInDebugText) {
  std::string image = "data:image/png;base64," + std::string(10'000'000, 'A');
  std::string line = event_debug_text(events::ActionAddImage{image});
  EXPECT_LT(line.size(), 2'000u);
  // The count is the size of the whole string: 22 bytes of data URL prefix plus 10,000,000
  // letters.
  EXPECT_NE(line.find("(10000022 bytes)"), std::string::npos);
  std::vector<std::uint8_t> file(10'000'000, 7);
  line = event_debug_text(events::ActionAddFile{file});
  EXPECT_LT(line.size(), 2'000u);
  // Here the count is of the vector's bytes, not of the digits and commas a full list would take.
  EXPECT_NE(line.find("(10000000 bytes)"), std::string::npos);
  // The event itself keeps every byte.
  std::string text;
  ASSERT_TRUE(event_to_json(text, events::ActionAddImage{image}).ok());
  EXPECT_GT(text.size(), image.size());
}

}  // namespace
}  // namespace dravik
