/*
 * Pins how window contexts, permissions, the local server state and the window state file are
 * written as JSON and read back. The contexts are checked for what they write, while their smaller
 * dump records go through tables of inputs and exact errors. Those tables also show where a
 * missing member takes a default, where null is accepted and how the array form differs from the
 * object form. The window state file is read from text, so its errors carry a line and column.
 */
#include <gtest/gtest.h>

#include "records/local_server_json.h"
#include "records/permissions_json.h"
#include "records/read_table.h"
#include "records/windows_json.h"

namespace dravik {
namespace {

using testing::ReadCase;

TEST(RecordingWindow, ContextsWriteEveryMember) {
  // Mixes a state that carries data, a position that is set and two optionals that are empty, so
  // one record shows how each of them is written.
  RecordingWindowContext open{recording_window_state::Open{RecordingWindowMode::Persona}, true,
                              RecordingWindowPosition{1, -2.5}, std::nullopt, std::nullopt};
  // Empty optionals are written as null, not left out, and whole coordinates keep a decimal point:
  // 1 becomes 1.0.
  EXPECT_EQ(
      *json::to_text(open),
      R"({"state":{"Open":"Persona"},"minimized":true,"minimized_position":{"x":1.0,"y":-2.5},)"
      R"("maximized_position":null,"theme":null})");
  // The same content through the value form, where the keys come out sorted and `state` moves from
  // first to fourth.
  EXPECT_EQ(
      json::value_to_text(*json::to_value(open)),
      R"({"maximized_position":null,"minimized":true,"minimized_position":{"x":1.0,"y":-2.5},)"
      R"("state":{"Open":"Persona"},"theme":null})");
  // A default context is closed, not minimized and without positions; the theme is set here to
  // show a non-null one.
  RecordingWindowContext closed;
  closed.theme = InterfaceTheme::Light;
  EXPECT_EQ(*json::to_text(closed),
            R"({"state":"Closed","minimized":false,"minimized_position":null,)"
            R"("maximized_position":null,"theme":"Light"})");
  // A variant with data is written as a map with one key, while `Closed`, which has none, is a
  // plain string. The default mode inside Open is `Recording`.
  EXPECT_EQ(*json::to_text(RecordingWindowState{recording_window_state::Open{}}),
            R"({"Open":"Recording"})");
  EXPECT_EQ(json::debug_text(open.state), "Open(Persona)");

  // The shortcut key binding is not passed here, so the text shows its default, `ByDravik`.
  EXPECT_EQ(*json::to_text(SettingsWindowContext{WindowVisibility::Open, true}),
            R"({"state":"Open","open_settings_on_start":true,"shortcut_key_binding":"ByDravik"})");
  EXPECT_EQ(*json::to_text(OnboardingWindowContext{}),
            R"({"state":"Closed","route":null,"choose_when_downloaded":null})");
  EXPECT_EQ(
      *json::to_text(OnboardingWindowContext{WindowVisibility::Open, "/personas", "ggml-tiny.bin"}),
      R"({"state":"Open","route":"/personas","choose_when_downloaded":"ggml-tiny.bin"})");
  // The dump holds only the route. The open state and the `choose_when_downloaded` entry of the
  // full context do not appear in it, so they are not carried over when a dump is stored.
  EXPECT_EQ(*json::to_text(OnboardingWindowContextDump{}), R"({"route":null})");
  EXPECT_EQ(*json::to_value(OnboardingWindowContextDump{"/personas"}),
            nlohmann::json({{"route", "/personas"}}));
  EXPECT_EQ(*json::to_text(PermissionsContext{true, false}),
            R"({"accessibility":true,"microphone":false})");
}

// A non-finite position is written as null, which then fails to read back.
TEST(RecordingWindow, NonFinitePositionIsNull) {
  // JSON has no way to write NaN, so one bad coordinate is enough to show the rule; its neighbour
  // `y` is still written as a number.
  RecordingWindowContextDump dump{false, RecordingWindowPosition{NAN, 1}, std::nullopt,
                                  InterfaceTheme::Dark};
  EXPECT_EQ(*json::to_text(dump), R"({"minimized":false,"minimized_position":{"x":null,"y":1.0},)"
                                  R"("maximized_position":null,"theme":"Dark"})");
  // Null is accepted for a whole position, which is optional, but not for a coordinate inside one.
  EXPECT_EQ(json::from_value<RecordingWindowContextDump>(*json::to_value(dump)).error(),
            "invalid type: null, expected f64");
}

TEST(RecordingWindow, DumpReaderTable) {
  // The theme has three distinct outcomes: an absent key gives `Dark`, null gives no theme, and a
  // name gives that theme. A position may be absent in the object form but must be present, if
  // only as null, in the array form. The length in an array error is the index of the first
  // element that is missing and has no default. That is why `[]` reports 1 and not 0: `minimized`
  // at index 0 falls back to false, and the position at index 1 cannot. Likewise `[true,null]`
  // reports 2.
  const ReadCase cases[] = {
      {R"({})", nullptr,
       R"({"minimized":false,"minimized_position":null,"maximized_position":null,"theme":"Dark"})"},
      {R"({"theme":null})", nullptr,
       R"({"minimized":false,"minimized_position":null,"maximized_position":null,"theme":null})"},
      {R"({"minimized":true,"minimized_position":{"x":10,"y":-3.5},"maximized_position":null,)"
       R"("theme":"Light","state":"ignored"})",
       nullptr,
       R"({"minimized":true,"minimized_position":{"x":10.0,"y":-3.5},"maximized_position":null,)"
       R"("theme":"Light"})"},
      {R"({"minimized":null})", "invalid type: null, expected a boolean"},
      {R"({"minimized_position":{"x":1}})", "missing field `y`"},
      {R"({"maximized_position":[1]})",
       "invalid length 1, expected struct RecordingWindowPosition with 2 elements"},
      {R"({"theme":"dark"})", "unknown variant `dark`, expected `Light` or `Dark`"},
      // array form: the positions have no default, the theme has
      {R"([])", "invalid length 1, expected struct RecordingWindowContextDump with 4 elements"},
      {R"([true])", "invalid length 1, expected struct RecordingWindowContextDump with 4 elements"},
      {R"([true,null])",
       "invalid length 2, expected struct RecordingWindowContextDump with 4 elements"},
      {R"([false,null,null])", nullptr,
       R"({"minimized":false,"minimized_position":null,"maximized_position":null,"theme":"Dark"})"},
      {R"([false,[1,2],null,null])", nullptr,
       R"({"minimized":false,"minimized_position":{"x":1.0,"y":2.0},"maximized_position":null,)"
       R"("theme":null})"},
      {R"([false,null,null,null,1])", "invalid length 5, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct RecordingWindowContextDump"},
  };
  testing::check_value_reads<RecordingWindowContextDump>(cases);
}

TEST(RecordingWindow, PositionReaderTable) {
  // Integers and exponents are accepted and come back as doubles, so 10 becomes 10.0 and 1e3
  // becomes 1000.0. A number inside a string is not converted. Neither coordinate has a default,
  // and `x` is checked first, so `{}` names `x`.
  const ReadCase cases[] = {
      {R"({"x":10,"y":-3.5})", nullptr, R"({"x":10.0,"y":-3.5})"},
      {R"([0.5,1e3])", nullptr, R"({"x":0.5,"y":1000.0})"},
      {R"({"y":1})", "missing field `x`"},
      {R"({})", "missing field `x`"},
      {R"({"x":"1","y":1})", "invalid type: string \"1\", expected f64"},
      {R"([1])", "invalid length 1, expected struct RecordingWindowPosition with 2 elements"},
      {R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct RecordingWindowPosition"},
  };
  testing::check_value_reads<RecordingWindowPosition>(cases);
}

TEST(SettingsAndOnboarding, DumpReaderTables) {
  // The single flag defaults to true, so an empty object and an empty array both read. The default
  // covers absence only: an explicit null is refused. Other keys, such as the window `state`, are
  // skipped.
  const ReadCase settings[] = {
      {R"({})", nullptr, R"({"open_settings_on_start":true})"},
      {R"([])", nullptr, R"({"open_settings_on_start":true})"},
      {R"([false])", nullptr, R"({"open_settings_on_start":false})"},
      {R"({"open_settings_on_start":false,"state":"Open"})", nullptr,
       R"({"open_settings_on_start":false})"},
      {R"([true,true])", "invalid length 2, expected fewer elements in array"},
      {R"({"open_settings_on_start":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"open_settings_on_start":null})", "invalid type: null, expected a boolean"},
      {R"("yes")", "invalid type: string \"yes\", expected struct SettingsWindowContextDump"},
  };
  testing::check_value_reads<SettingsWindowContextDump>(settings);

  // What earlier versions wrote holds no route: an onboarding not begun.
  const ReadCase onboarding[] = {
      {R"({})", nullptr, R"({"route":null})"},
      {R"({"state":"Open","x":[1,{"y":null}]})", nullptr, R"({"route":null})"},
      {R"({"route":"/personas","state":"Open"})", nullptr, R"({"route":"/personas"})"},
      {R"({"route":null})", nullptr},
      {R"({"route":5})", "invalid type: integer `5`, expected a string"},
      {R"([])", nullptr, R"({"route":null})"},
      {R"(["/transcription-models"])", nullptr, R"({"route":"/transcription-models"})"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"([null,1])", "invalid length 2, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct OnboardingWindowContextDump"},
  };
  // The route is optional, so an absent key, a null and an empty array all read as no route and
  // are written back as null. This differs from the settings flag above, for which null is an
  // error.
  testing::check_value_reads<OnboardingWindowContextDump>(onboarding);
  EXPECT_EQ(json::debug_text(OnboardingWindowContextDump{}),
            "OnboardingWindowContextDump { route: None }");
}

TEST(Permissions, DumpReaderTable) {
  // Neither flag has a default, so a partial record is refused instead of taking a missing
  // permission as granted or denied. An empty array therefore fails here, although it reads for
  // the settings and onboarding dumps. With both flags missing, `accessibility` is named because
  // it is checked first.
  const ReadCase cases[] = {
      {R"({"accessibility":true,"microphone":false})", nullptr},
      {R"({"microphone":true})", "missing field `accessibility`"},
      {R"({"accessibility":true})", "missing field `microphone`"},
      {R"({})", "missing field `accessibility`"},
      {R"({"accessibility":null,"microphone":true})", "invalid type: null, expected a boolean"},
      {R"([false,true])", nullptr, R"({"accessibility":false,"microphone":true})"},
      {R"([true])", "invalid length 1, expected struct PermissionsContextDump with 2 elements"},
      {R"([])", "invalid length 0, expected struct PermissionsContextDump with 2 elements"},
      {R"([true,true,true])", "invalid length 3, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct PermissionsContextDump"},
  };
  testing::check_value_reads<PermissionsContextDump>(cases);
}

TEST(KoboldCppServer, StateReaderTable) {
  // The three variants take different shapes: `Idle` is a plain string or a map to null, `Running`
  // is a map to exactly two optional strings, and `Error` is a map to one string. Both places of
  // `Running` have to be present even when empty, so `[null,null]` reads but `["a"]` fails with
  // length 1. An empty array is reported as a unit value, not as length 0. A plain `"Running"` or
  // `"Error"` is a known name without its data, so its error differs from the unknown-variant one
  // for `Stopped`.
  const ReadCase cases[] = {
      {R"("Idle")", nullptr},
      {R"({"Idle":null})", nullptr, R"("Idle")"},
      {R"({"Running":["a",null]})", nullptr},
      {R"({"Running":[null,null]})", nullptr},
      {R"({"Error":"boom"})", nullptr},
      {R"({"Running":[]})",
       "invalid type: unit value, expected tuple variant KoboldCppServerState::Running"},
      {R"({"Running":["a"]})",
       "invalid length 1, expected tuple variant KoboldCppServerState::Running with 2 elements"},
      {R"({"Running":["a","b","c"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"Running":["a",5]})", "invalid type: integer `5`, expected a string"},
      {R"({"Running":"a"})", "invalid type: string \"a\", expected tuple variant"},
      {R"("Running")", "invalid type: unit variant, expected tuple variant"},
      {R"("Error")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Error":5})", "invalid type: integer `5`, expected a string"},
      {R"({"Idle":1})", "invalid type: integer `1`, expected unit"},
      {R"("Stopped")", "unknown variant `Stopped`, expected one of `Idle`, `Running`, `Error`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"Idle":null,"Error":"x"})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  };
  testing::check_value_reads<KoboldCppServerState>(cases);

  // Debug text wraps a present optional in `Some(...)`, prints an absent one as `None` and escapes
  // quotes inside strings.
  const std::pair<KoboldCppServerState, const char*> debug[] = {
      {koboldcpp_server_state::Idle{}, "Idle"},
      {koboldcpp_server_state::Running{"a", std::nullopt}, "Running(Some(\"a\"), None)"},
      {koboldcpp_server_state::Error{"x\"y"}, "Error(\"x\\\"y\")"},
  };
  for (const auto& [state, text] : debug) EXPECT_EQ(json::debug_text(state), text);
  // Both empty places are still written, which gives the two-element array that the table above
  // reads back.
  EXPECT_EQ(
      json::value_to_text(*json::to_value(KoboldCppServerState{koboldcpp_server_state::Running{}})),
      R"({"Running":[null,null]})");
}

TEST(KoboldCppServer, DumpReaderTable) {
  // The dump needs its `state`: an empty object or array is an error, even though a default server
  // context, checked below, is `Idle`. The array form wraps the state in one more list, and the
  // length message says `1 element` in the singular.
  const ReadCase cases[] = {
      {R"({"state":{"Error":"e"}})", nullptr},
      {R"([{"Running":["a","b"]}])", nullptr, R"({"state":{"Running":["a","b"]}})"},
      {R"({})", "missing field `state`"},
      {R"([])", "invalid length 0, expected struct KoboldCppServerContextDump with 1 element"},
      {R"(["Idle","Idle"])", "invalid length 2, expected fewer elements in array"},
  };
  testing::check_value_reads<KoboldCppServerContextDump>(cases);
  EXPECT_EQ(*json::to_text(KoboldCppServerContext{}), R"({"state":"Idle"})");
}

// Mixes whole, decimal and exponent numbers for the coordinates and includes 4294967295, the
// largest 32-bit unsigned value, as a height.
constexpr const char* kWindowStateFile = R"({
  "maximized_state": {
    "width": 400,
    "height": 120,
    "x": 10.5,
    "y": 0.0,
    "prev_x": -3.0,
    "prev_y": 7
  },
  "minimized_state": {
    "width": 0,
    "height": 4294967295,
    "x": 1e2,
    "y": 0,
    "prev_x": 0,
    "prev_y": 0
  }
})";

TEST(WindowStateFile, ReadsTheFileText) {
  auto cache = window_state_cache_from_json(kWindowStateFile);
  ASSERT_TRUE(cache.ok()) << cache.error();
  // The braces follow the member order width, height, x, y, prev_x, prev_y, first for the
  // maximized state and then for the minimized one.
  EXPECT_EQ(*cache, (WindowStateCache{{400, 120, 10.5, 0, -3, 7}, {0, 4294967295u, 100, 0, 0, 0}}));
  // Sizes are written as integers and coordinates as doubles, so 7 comes back as 7.0 and 1e2 as
  // 100.0, while 4294967295 stays whole.
  EXPECT_EQ(*json::to_text(*cache),
            R"({"maximized_state":{"width":400,"height":120,"x":10.5,"y":0.0,"prev_x":-3.0,)"
            R"("prev_y":7.0},"minimized_state":{"width":0,"height":4294967295,"x":100.0,"y":0.0,)"
            R"("prev_x":0.0,"prev_y":0.0}})");
  // surrounding white space is allowed
  auto spaced = window_state_cache_from_json(std::string(" \t\r\n") + kWindowStateFile + "\n\r\t ");
  ASSERT_TRUE(spaced.ok()) << spaced.error();
  EXPECT_EQ(*spaced, *cache);
}

TEST(WindowStateFile, ReaderTable) {
  // The length of this text, 56 characters, enters the columns expected below. The repeated key
  // ends at 19 + 56 + 1 + 17 = 93, and the stray `x` after the 151 characters of `two` and a space
  // is at 153.
  constexpr const char* kZero = R"({"width":0,"height":0,"x":0,"y":0,"prev_x":0,"prev_y":0})";
  // The table keeps raw pointers into `two`, `trailing` and `repeated`, so they are named strings
  // that live until the loop has finished.
  const std::string two =
      std::string("{\"maximized_state\":") + kZero + ",\"minimized_state\":" + kZero + "}";
  const std::string trailing = two + " x";
  const std::string repeated =
      std::string("{\"minimized_state\":") + kZero + ",\"minimized_state\":" + kZero + "}";
  // Sizes must be integers from 0 to 4294967295. Going outside that range, as -1 and 4294967296
  // do, is an invalid value, while 1.5 and even 1e3 are an invalid type, because an exponent makes
  // a number floating point. A missing member is reported at the brace that closes its own object,
  // so the absent `prev_x` is placed at column 64, the inner brace. Surplus array elements give
  // `trailing characters` at the first of them. Input that ends too early is reported at the
  // number of characters read, which is 0 for empty text.
  const ReadCase cases[] = {
      {two.c_str(), nullptr,
       R"({"maximized_state":{"width":0,"height":0,"x":0.0,"y":0.0,"prev_x":0.0,"prev_y":0.0},)"
       R"("minimized_state":{"width":0,"height":0,"x":0.0,"y":0.0,"prev_x":0.0,"prev_y":0.0}})"},
      {R"([[1,2,3,4,5,6],[7,8,9,10,11,12]])", nullptr,
       R"({"maximized_state":{"width":1,"height":2,"x":3.0,"y":4.0,"prev_x":5.0,"prev_y":6.0},)"
       R"("minimized_state":{"width":7,"height":8,"x":9.0,"y":10.0,"prev_x":11.0,"prev_y":12.0}})"},
      {trailing.c_str(), "trailing characters at line 1 column 153"},
      {repeated.c_str(), "duplicate field `minimized_state` at line 1 column 93"},
      {R"({"maximized_state":[1,2,3,4,5,6]})",
       "missing field `minimized_state` at line 1 column 33"},
      {R"({"maximized_state":{"width":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {R"({"maximized_state":{"width":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
      {R"({"maximized_state":{"width":1.5}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 31"},
      {R"({"maximized_state":{"width":1e3}})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 31"},
      {R"({"maximized_state":{"width":1,"height":1,"x":null}})",
       "invalid type: null, expected f64 at line 1 column 49"},
      {R"({"maximized_state":{"width":1,"height":1,"x":1,"y":1,"prev_y":1}})",
       "missing field `prev_x` at line 1 column 64"},
      {R"([[1,2,3,4,5]])",
       "invalid length 5, expected struct WindowState with 6 elements at line 1 column 12"},
      {R"([[1,2,3,4,5,6]])",
       "invalid length 1, expected struct WindowStateCache with 2 elements at line 1 column 15"},
      {R"([[1,2,3,4,5,6,7],[]])", "trailing characters at line 1 column 15"},
      {R"([[1,2,3,4,5,6],[1,2,3,4,5,6],[]])", "trailing characters at line 1 column 30"},
      {R"("cache")",
       "invalid type: string \"cache\", expected struct WindowStateCache at line 1 column 7"},
      {R"({"maximized_state":)", "EOF while parsing a value at line 1 column 19"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // Calls the file's own reader function instead of check_text_reads, so the table covers the same
  // entry point as the test above.
  for (const auto& c : cases) testing::expect_read(c, window_state_cache_from_json(c.input));
}

}  // namespace
}  // namespace dravik
