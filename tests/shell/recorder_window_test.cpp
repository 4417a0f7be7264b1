// The recorder window's listener against the fake shell: every event in every
// window state, persona cycling, placement on the monitors and geometry tracking.
#include <cmath>
#include <limits>
#include <optional>

#include "shell/fake_shell.h"
#include "shell/recording_window.h"
#include "shell/window_state_cache.h"
#include "shell/windows_world.h"
#include "state/app_state_json.h"
#include "state/state.h"

namespace dravik::testing {
namespace {

using platform::MonitorInfo;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using Strings = std::vector<std::string>;

// The bar and the persona picker are one window in two modes of Open, so going from kRecording to
// kPersona resizes the recorder but neither builds nor hides it. Only kClosed stands for a
// recorder that is off screen.
const RecordingWindowState kClosed = recording_window_state::Closed{};
const RecordingWindowState kRecording =
    recording_window_state::Open{RecordingWindowMode::Recording};
const RecordingWindowState kPersona = recording_window_state::Open{RecordingWindowMode::Persona};

// States are compared as JSON text, so a failing row prints both states readably, the mode
// included. An absent previous state becomes "none", which keeps it apart from a previous state of
// Closed; the two lead to different results when cycling ends.
std::string describe(const std::optional<RecordingWindowState>& state) {
  if (!state) return "none";
  return json::to_text(*state).value();
}

// The fixture's shell serves the tests that follow one course of events. Tables that compare
// window operations make a fresh shell for each row instead, because operations and windows pile
// up in a shell.
class RecorderWindow : public WindowsTest {
 protected:
  FakeShell shell;
};

// A row gives the full situation before the event and the full result after it. The operations are
// compared as an ordered list, so an extra, missing or swapped window call fails the row. Events
// the listener posts for later are listed apart from what it does at once.
struct EventRow {
  const char* name;
  RecordingWindowState state;  // when the event arrives
  std::optional<RecordingWindowState> previous;
  bool minimized;
  // This is separate from the state because closing only hides the window: a closed recorder may
  // have a hidden window to reuse or none at all. With the window there, the expected operations
  // contain no "create".
  bool window;  // the window exists (shown when the recorder is open)
  Event event;
  RecordingWindowState state_after;
  std::optional<RecordingWindowState> previous_after;
  bool minimized_after;
  Strings ops;
  Strings posted;
};

TEST_F(RecorderWindow, EveryEventInEveryState) {
  const Strings build_and_place = {"create recorder 110x25", "show recorder",
                                   "position recorder 0,0"};
  // The order matters in these lists: the window is shown and placed before it gets its new size.
  // The minimum size comes last and only for the expanded recorder, since the compact bar of
  // 110x25 is far below 500x400.
  const Strings expand = {"show recorder", "position recorder 0,0", "size recorder 500x400",
                          "resizable recorder 1", "min_size recorder 500x400"};
  // The picker is shown at the expanded size also from the bar, and the bar comes back compact.
  const Strings picker_size = {"size recorder 500x400", "resizable recorder 0"};
  const Strings bar_size = {"size recorder 110x25", "resizable recorder 0"};
  // The first list is taken by value, so the shared lists above stay unchanged. Calls nest to join
  // three parts: the picker opened from closed is "create recorder 110x25", then picker_size, then
  // the show and position steps.
  auto then = [](Strings first, const Strings& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  // The minimized flag tells the bar's size: true is compact, 110x25, and false is expanded,
  // 500x400. The picker ignores it for its size, so toggling in persona mode flips the flag and
  // still asks for 500x400, not resizable. The remembered previous state is set when the picker
  // opens, Closed or Recording, and decides what ActionPersonaCycleEnd does: post a close, or
  // return to the bar. Only closing clears it.
  const EventRow rows[] = {
      {"centre_closed_builds",
       kClosed,
       {},
       true,
       false,
       events::ActionCenterWindow{},
       kRecording,
       {},
       true,
       {"create recorder 110x25", "show recorder", "center recorder", "focus recorder"},
       {}},
      {"centre_persona_switches_to_recording",
       kPersona,
       kClosed,
       true,
       true,
       events::ActionCenterWindow{},
       kRecording,
       kClosed,
       true,
       then(bar_size, {"show recorder", "center recorder", "focus recorder"}),
       {}},
      {"centre_recording",
       kRecording,
       {},
       false,
       true,
       events::ActionCenterWindow{},
       kRecording,
       {},
       false,
       {"show recorder", "center recorder", "focus recorder"},
       {}},

      {"persona_closed_opens_picker_compact",
       kClosed,
       {},
       true,
       false,
       events::ActionPersona{},
       kPersona,
       kClosed,
       true,
       then(then({"create recorder 110x25"}, picker_size),
            {"show recorder", "position recorder 0,0"}),
       {}},
      {"persona_closed_hidden_window",
       kClosed,
       {},
       true,
       true,
       events::ActionPersona{},
       kPersona,
       kClosed,
       true,
       then(picker_size, {"show recorder", "position recorder 0,0"}),
       {}},
      {"persona_in_persona_steps",
       kPersona,
       kClosed,
       true,
       true,
       events::ActionPersona{},
       kPersona,
       kClosed,
       true,
       {},
       {"ActionPersonaCycleNext"}},
      {"persona_in_recording_steps_and_remembers",
       kRecording,
       {},
       true,
       true,
       events::ActionPersona{},
       kPersona,
       kRecording,
       true,
       picker_size,
       {"ActionPersonaCycleNext"}},

      {"cycle_next_closed",
       kClosed,
       {},
       true,
       false,
       events::ActionPersonaCycleNext{},
       kClosed,
       {},
       true,
       {},
       {}},

      {"cycle_end_from_closed_closes",
       kPersona,
       kClosed,
       true,
       true,
       events::ActionPersonaCycleEnd{},
       kPersona,
       kClosed,
       true,
       {},
       {"ActionCloseRecordingWindow"}},
      {"cycle_end_from_recording_returns",
       kPersona,
       kRecording,
       true,
       true,
       events::ActionPersonaCycleEnd{},
       kRecording,
       kRecording,
       true,
       bar_size,
       {}},
      {"cycle_end_again_in_recording",
       kRecording,
       kRecording,
       true,
       true,
       events::ActionPersonaCycleEnd{},
       kRecording,
       kRecording,
       true,
       {},
       {}},
      {"cycle_end_without_previous",
       kPersona,
       {},
       true,
       true,
       events::ActionPersonaCycleEnd{},
       kPersona,
       {},
       true,
       {},
       {}},
      {"cycle_end_previous_persona",
       kPersona,
       kPersona,
       true,
       true,
       events::ActionPersonaCycleEnd{},
       kPersona,
       kPersona,
       true,
       {},
       {}},

      {"recording_closed_builds_and_places",
       kClosed,
       {},
       true,
       false,
       events::ActionRecording{},
       kRecording,
       {},
       true,
       build_and_place,
       {}},
      {"recording_closed_expanded",
       kClosed,
       {},
       false,
       false,
       events::ActionRecording{},
       kRecording,
       {},
       false,
       {"create recorder 500x400", "show recorder", "position recorder 0,0"},
       {}},
      {"recording_open_only_shows",
       kRecording,
       {},
       true,
       true,
       events::ActionRecording{},
       kRecording,
       {},
       true,
       {"show recorder"},
       {}},
      {"recording_in_persona_switches_without_moving",
       kPersona,
       kRecording,
       true,
       true,
       events::ActionRecording{},
       kRecording,
       kRecording,
       true,
       then({"show recorder"}, bar_size),
       {}},

      // A recorder that Escape hid comes back, expanded.
      {"toggle_closed_brings_it_back_expanded",
       kClosed,
       {},
       true,
       false,
       events::ActionToggleRecordingWindowMinimized{},
       kRecording,
       {},
       false,
       {"create recorder 110x25", "size recorder 500x400", "resizable recorder 1",
        "min_size recorder 500x400", "show recorder", "position recorder 0,0"},
       {}},
      {"toggle_closed_hidden_window",
       kClosed,
       {},
       false,
       true,
       events::ActionToggleRecordingWindowMinimized{},
       kRecording,
       {},
       false,
       {"size recorder 500x400", "resizable recorder 1", "min_size recorder 500x400",
        "show recorder", "position recorder 0,0"},
       {}},
      {"toggle_recording_expands",
       kRecording,
       {},
       true,
       true,
       events::ActionToggleRecordingWindowMinimized{},
       kRecording,
       {},
       false,
       expand,
       {}},
      {"toggle_recording_compacts",
       kRecording,
       {},
       false,
       true,
       events::ActionToggleRecordingWindowMinimized{},
       kRecording,
       {},
       true,
       {"show recorder", "position recorder 0,0", "size recorder 110x25", "resizable recorder 0"},
       {}},
      {"toggle_persona_keeps_picker_size",
       kPersona,
       kClosed,
       false,
       true,
       events::ActionToggleRecordingWindowMinimized{},
       kPersona,
       kClosed,
       true,
       {"show recorder", "position recorder 0,0", "size recorder 500x400", "resizable recorder 0"},
       {}},

      {"open_closed_builds_and_places",
       kClosed,
       {},
       true,
       false,
       events::ActionOpenRecordingWindow{},
       kRecording,
       {},
       true,
       build_and_place,
       {}},
      {"open_recording",
       kRecording,
       {},
       true,
       true,
       events::ActionOpenRecordingWindow{},
       kRecording,
       {},
       true,
       {},
       {}},
      {"open_persona",
       kPersona,
       kClosed,
       true,
       true,
       events::ActionOpenRecordingWindow{},
       kPersona,
       kClosed,
       true,
       {},
       {}},

      {"close_closed_builds_nothing",
       kClosed,
       {},
       true,
       false,
       events::ActionCloseRecordingWindow{},
       kClosed,
       {},
       true,
       {},
       {}},
      {"close_recording_hides",
       kRecording,
       {},
       true,
       true,
       events::ActionCloseRecordingWindow{},
       kClosed,
       {},
       true,
       {"hide recorder"},
       {}},
      {"close_persona_clears_previous",
       kPersona,
       kRecording,
       true,
       true,
       events::ActionCloseRecordingWindow{},
       kClosed,
       {},
       true,
       {"hide recorder"},
       {}},

      {"other_event",
       kRecording,
       kRecording,
       true,
       true,
       events::OpenSettings{},
       kRecording,
       kRecording,
       true,
       {},
       {}},
  };
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new shell for each row gives an empty operation list and no windows, so a row with no
    // window really has to build one.
    FakeShell fake;
    // All three values are written for every row, because the state is shared by the whole process
    // and the row before has changed it.
    set_state([&](AppStateContext& s) {
      s.recording_window_context.state = row.state;
      s.recording_window_context.minimized = row.minimized;
      s.utils.recording_window_previous_state = row.previous;
    });
    // The window gets the size that fits the flag and is visible only in an open state. A row with
    // kClosed and a window therefore starts from a recorder that was hidden earlier.
    if (row.window) {
      fake.add_window(kRecorderWindowLabel,
                      row.minimized ? PhysicalSize{110, 25} : PhysicalSize{500, 400},
                      std::holds_alternative<recording_window_state::Open>(row.state));
    }
    Status handled = handle_recording_window_event(row.event, fake);
    EXPECT_TRUE(handled.ok()) << handled.error();

    // One copy is taken after the event, so all the checks below look at the same moment of the
    // state.
    AppStateContext after = get_state();
    EXPECT_EQ(describe(after.recording_window_context.state), describe(row.state_after));
    EXPECT_EQ(describe(after.utils.recording_window_previous_state), describe(row.previous_after));
    EXPECT_EQ(after.recording_window_context.minimized, row.minimized_after);
    // ActionPersona does not step by itself when the picker is already due: it posts
    // ActionPersonaCycleNext. The posted event is not handled here, so no persona may have become
    // active in any row.
    EXPECT_FALSE(after.active_persona.has_value()) << "only a cycling step changes the persona";
    EXPECT_EQ(fake.ops, row.ops);
    EXPECT_EQ(posted(), row.posted);
  }
}

// An empty theme has to be stored like any other value. Light is set first, so the second event
// must really replace it; if an empty theme were ignored, the state would still say Light.
TEST_F(RecorderWindow, ThemeChangeIsRecorded) {
  Status handled =
      handle_recording_window_event(events::ActionChangeTheme{InterfaceTheme::Light}, shell);
  EXPECT_TRUE(handled.ok());
  EXPECT_EQ(get_state().recording_window_context.theme, InterfaceTheme::Light);
  handled = handle_recording_window_event(events::ActionChangeTheme{std::nullopt}, shell);
  EXPECT_TRUE(handled.ok());
  EXPECT_EQ(get_state().recording_window_context.theme, std::nullopt);
  EXPECT_TRUE(shell.ops.empty());
}

// The personas are given by id only, and the active one need not be in the list, which stands for
// a persona that was removed while active.
struct CycleRow {
  const char* name;
  Strings personas;
  std::optional<std::string> active;
  std::optional<std::string> expected;
};

// Having no persona is one of the stops in the cycle: with a, b and c the steps run none, a, b, c,
// none. An active persona missing from the list counts as if it were the first, so z leads to b
// among three, and to none when a is the only one. With an empty list nothing changes.
TEST_F(RecorderWindow, PersonaCycling) {
  const CycleRow rows[] = {
      {"no_personas_keeps_none", {}, {}, {}},
      {"no_personas_keeps_active", {}, "z", "z"},
      {"one_from_none", {"a"}, {}, "a"},
      {"one_back_to_none", {"a"}, "a", {}},
      {"one_vanished_active", {"a"}, "z", {}},
      {"three_from_none", {"a", "b", "c"}, {}, "a"},
      {"three_first_to_second", {"a", "b", "c"}, "a", "b"},
      {"three_second_to_third", {"a", "b", "c"}, "b", "c"},
      {"three_last_to_none", {"a", "b", "c"}, "c", {}},
      {"three_vanished_active_takes_second", {"a", "b", "c"}, "z", "b"},
  };
  for (const CycleRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The picker has to be open, since a step that arrives while the recorder is closed changes
    // nothing. The list and the active persona are emptied first, as the last row's values are
    // still there.
    set_state([&](AppStateContext& s) {
      s.recording_window_context.state = kPersona;
      s.personas_context.personas.clear();
      for (const auto& id : row.personas) s.personas_context.personas.push_back(test_persona(id));
      s.active_persona.reset();
      if (row.active) s.active_persona = test_persona(*row.active);
    });
    Status handled = handle_recording_window_event(events::ActionPersonaCycleNext{}, shell);
    EXPECT_TRUE(handled.ok());
    std::optional<Persona> active = get_state().active_persona;
    // Ids are compared as optionals, so the stop without a persona is checked too and a missing
    // persona is never dereferenced.
    EXPECT_EQ(active ? std::optional<std::string>(active->id) : std::nullopt, row.expected);
    // The id z is in no row's list; where it is expected it was simply left in place, not taken
    // from the list. In the other cases the active persona must equal the list entry in full, not
    // just in its id.
    if (active && row.expected && *row.expected != "z") {
      EXPECT_EQ(*active, test_persona(*row.expected)) << "the whole persona is copied";
    }
  }
  EXPECT_TRUE(shell.ops.empty());
}

TEST_F(RecorderWindow, PersonaShortcutFromClosedOpensStepsAndCloses) {
  // Press, press, press, let go: picker without a step, two steps, then closed again.
  const Event presses[] = {events::ActionPersona{}, events::ActionPersona{},
                           events::ActionPersona{}};
  // The test plays the part of the event loop: what a press posts is handed back to the listener
  // before the next press. The first press only opens the picker; the second and third post one
  // step each, going from none to a and then to b.
  for (const Event& press : presses) {
    ASSERT_TRUE(handle_recording_window_event(press, shell).ok());
    // posted() has to hand over each event only once. If the second press's step were returned
    // again after the third press, there would be three steps, and the active persona would not be
    // b.
    for (const auto& name : posted()) {
      ASSERT_EQ(name, "ActionPersonaCycleNext");
      ASSERT_TRUE(handle_recording_window_event(events::ActionPersonaCycleNext{}, shell).ok());
    }
  }
  ASSERT_TRUE(get_state().active_persona.has_value());
  EXPECT_EQ(get_state().active_persona->id, "b");
  // The picker was opened from closed, so the end of cycling only posts the close. The recorder is
  // hidden and the previous state forgotten when that posted event is handled in its turn.
  ASSERT_TRUE(handle_recording_window_event(events::ActionPersonaCycleEnd{}, shell).ok());
  ASSERT_EQ(posted(), Strings{"ActionCloseRecordingWindow"});
  ASSERT_TRUE(handle_recording_window_event(events::ActionCloseRecordingWindow{}, shell).ok());
  EXPECT_EQ(describe(get_state().recording_window_context.state), describe(kClosed));
  EXPECT_EQ(describe(get_state().utils.recording_window_previous_state), "none");
  EXPECT_EQ(shell.ops.back(), "hide recorder");
  EXPECT_TRUE(shell.window_exists(kRecorderWindowLabel)) << "closing hides the window, it stays";
}

TEST_F(RecorderWindow, BuildsTheWindowFromTheStateBeforeTheChange) {
  // The two remembered positions differ in every coordinate, so taking the expanded recorder's
  // place for the compact one, or mixing up x and y, cannot go unnoticed.
  update_window_state_cache([](WindowStateCache& cache) {
    cache.minimized_state.x = 30;
    cache.minimized_state.y = 40;
    cache.maximized_state.x = 300;
    cache.maximized_state.y = 200;
  });
  // The event ends with a picker of 500x400, yet the window is built with the compact size and
  // position. The options read below are those given at creation; the picker's size is applied by
  // separate operations afterwards.
  ASSERT_TRUE(handle_recording_window_event(events::ActionPersona{}, shell).ok());
  const platform::WindowOptions& compact = shell.windows.at(kRecorderWindowLabel).options;
  EXPECT_EQ(compact.label, "recorder");
  EXPECT_EQ(compact.page, "recorder.html");
  EXPECT_EQ(compact.title, "Dravik");
  EXPECT_EQ(compact.inner_size.width, 110);
  EXPECT_EQ(compact.inner_size.height, 25);
  EXPECT_FALSE(compact.resizable);
  EXPECT_FALSE(compact.visible);
  EXPECT_TRUE(compact.transparent);
  EXPECT_FALSE(compact.decorations);
  EXPECT_TRUE(compact.always_on_top);
  EXPECT_FALSE(compact.focused);
  EXPECT_FALSE(compact.centered);
  EXPECT_FALSE(compact.min_size.has_value());
  ASSERT_TRUE(compact.position.has_value());
  EXPECT_EQ(compact.position->x, 30);
  EXPECT_EQ(compact.position->y, 40);

  // Options are only recorded when a window is built, and the first shell already has a recorder.
  // A second shell and a state set back to closed force another build, this time expanded.
  FakeShell other;
  set_state([](AppStateContext& s) {
    s.recording_window_context.state = kClosed;
    s.recording_window_context.minimized = false;
  });
  ASSERT_TRUE(handle_recording_window_event(events::ActionRecording{}, other).ok());
  const platform::WindowOptions& expanded = other.windows.at(kRecorderWindowLabel).options;
  EXPECT_EQ(expanded.inner_size.width, 500);
  EXPECT_EQ(expanded.inner_size.height, 400);
  EXPECT_TRUE(expanded.resizable);
  ASSERT_TRUE(expanded.min_size.has_value());
  EXPECT_EQ(expanded.min_size->width, 500);
  EXPECT_EQ(expanded.min_size->height, 400);
  ASSERT_TRUE(expanded.position.has_value());
  EXPECT_EQ(expanded.position->x, 300);
  EXPECT_EQ(expanded.position->y, 200);
  // The size is already right at creation, so no resizing follows. The position appears both in
  // the options and as an operation, because the remembered place is checked against the monitors
  // once the window is shown.
  EXPECT_EQ(other.ops,
            (Strings{"create recorder 500x400", "show recorder", "position recorder 300,200"}));
}

// Position and size are in physical pixels and the scale stays at 1.0, so the numbers in the rows
// can be compared directly with the monitors' edges.
MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return {"m", {x, y}, {w, h}, 1.0};
}

// The wanted position is in doubles, as the cache stores it, while the result is in whole pixels.
// The rows can therefore ask for values that no pixel position can hold.
struct PlacementRow {
  const char* name;
  double x;
  double y;
  std::vector<MonitorInfo> monitors;
  std::optional<PhysicalPosition> expected;  // none: centred
};

// The edges count as inside: at 1810,1055 a window of 110x25 ends at exactly 1920,1080 and fits.
// One pixel lower it would end at 1081 and is refused. At x 1900 it would reach 2010, so it fits
// on neither monitor alone, although together they cover it.
TEST(RecorderPlacement, FitsWhollyOnOneMonitor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<MonitorInfo> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
  // Rounding comes before the test for fitting, and halves go away from zero: 10.5 becomes 11 and
  // -120.5 becomes -121. Values beyond 32 bits are held at the limit, so 3e9 becomes 2147483647.
  // There the window's right edge is 2147483757, which no longer fits in 32 signed bits, so the
  // edges need a wider type.
  const PlacementRow rows[] = {
      {"on_the_first", 100, 200, two, PhysicalPosition{100, 200}},
      {"on_the_second", 2000, 100, two, PhysicalPosition{2000, 100}},
      {"top_left_corner", 0, 0, two, PhysicalPosition{0, 0}},
      {"bottom_right_bounds_included", 1810, 1055, two, PhysicalPosition{1810, 1055}},
      {"one_pixel_past_the_bottom", 100, 1056, two, std::nullopt},
      {"across_two_monitors", 1900, 100, two, std::nullopt},
      {"off_every_monitor", 5000, 5000, two, std::nullopt},
      {"left_of_every_monitor", -200, 10, two, std::nullopt},
      {"no_monitors", 0, 0, {}, std::nullopt},
      {"nan_x", nan, 10, two, std::nullopt},
      {"nan_y", 10, nan, two, std::nullopt},
      {"huge", 1e300, 1e300, two, std::nullopt},
      {"huge_negative", -1e300, 0, two, std::nullopt},
      {"infinite", inf, 0, two, std::nullopt},
      {"halves_away_from_zero", 10.5, 20.4, two, PhysicalPosition{11, 20}},
      {"negative_halves_away_from_zero",
       -120.5,
       0.5,
       {monitor(-1920, 0, 1920, 1080)},
       PhysicalPosition{-121, 1}},
      {"saturated_to_i32",
       3e9,
       0,
       {monitor(2147483000, 0, 4294967295u, 1080)},
       PhysicalPosition{std::numeric_limits<std::int32_t>::max(), 0}},
  };
  for (const PlacementRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<PhysicalPosition> placed =
        recorder_position_on_monitors({row.x, row.y}, PhysicalSize{110, 25}, row.monitors);
    // This has to be an ASSERT, since the lines below read the expected position whenever one was
    // returned.
    ASSERT_EQ(placed.has_value(), row.expected.has_value());
    if (placed) {
      EXPECT_EQ(placed->x, row.expected->x);
      EXPECT_EQ(placed->y, row.expected->y);
    }
  }
}

// A failing monitor query is a separate case from an empty list: the row sets both monitors and
// the failure, so the shell has monitors it will not report.
struct ShownRow {
  const char* name;
  double x;
  double y;
  std::vector<MonitorInfo> monitors;
  bool monitors_fail;
  std::string placement;  // the op after "show recorder"
};

// Here the placement rule is checked through the listener. In every row the window is still built
// and shown; an unusable position only turns the last operation into centring. The row with
// unknown monitors uses 100,200, which would fit, so the centring there comes from the failed
// query alone.
TEST_F(RecorderWindow, OpeningPlacesOrCentres) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MonitorInfo> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
  const ShownRow rows[] = {
      {"remembered_on_screen", 100, 200, two, false, "position recorder 100,200"},
      {"monitor_detached", 2500, 100, {monitor(0, 0, 1920, 1080)}, false, "center recorder"},
      {"straddles_two", 1900, 100, two, false, "center recorder"},
      {"nan", nan, 0, two, false, "center recorder"},
      {"monitors_unknown", 100, 200, two, true, "center recorder"},
  };
  for (const ShownRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeShell fake;
    fake.monitors = row.monitors;
    fake.monitors_fail = row.monitors_fail;
    set_state([](AppStateContext& s) { s.recording_window_context.state = kClosed; });
    update_window_state_cache([&](WindowStateCache& cache) {
      // The whole cache is reset before the position is set, so that nothing but this row's x and
      // y can influence the placement.
      cache = {};
      cache.minimized_state.x = row.x;
      cache.minimized_state.y = row.y;
    });
    ASSERT_TRUE(handle_recording_window_event(events::ActionOpenRecordingWindow{}, fake).ok());
    EXPECT_EQ(fake.ops, (Strings{"create recorder 110x25", "show recorder", row.placement}));
  }
}

// The compact flag is the application's own bar size and picks which of the two cache entries is
// written. Being minimized by the system is a different thing, and it stops the recording
// altogether.
struct GeometryRow {
  const char* name;
  platform::WindowEvent event;
  bool compact;
  bool visible;
  bool minimized_by_system;
  bool minimized_query_fails;
  bool visible_query_fails;
  WindowState minimized_after;
  WindowState maximized_after;
};

TEST_F(RecorderWindow, RecordsMovesAndResizesOfTheVisibleWindow) {
  // The six values are size, position and the position before that. A move to 50,60 turns {10, 20,
  // 1, 2, 0, 0} into {10, 20, 50, 60, 1, 2}, while a resize replaces only the first two and leaves
  // both positions alone.
  const WindowState start{10, 20, 1, 2, 0, 0};
  // The two failing queries are treated in opposite ways: if it is unknown whether the window is
  // minimized, it counts as not minimized and the move is kept; if its visibility is unknown, the
  // move is dropped.
  const GeometryRow rows[] = {
      {"move_compact",
       platform::WindowMoved{{50, 60}},
       true,
       true,
       false,
       false,
       false,
       {10, 20, 50, 60, 1, 2},
       start},
      {"move_expanded",
       platform::WindowMoved{{-5, 7}},
       false,
       true,
       false,
       false,
       false,
       start,
       {10, 20, -5, 7, 1, 2}},
      {"resize_compact",
       platform::WindowResized{{300, 200}},
       true,
       true,
       false,
       false,
       false,
       {300, 200, 1, 2, 0, 0},
       start},
      {"hidden_ignored", platform::WindowMoved{{50, 60}}, true, false, false, false, false, start,
       start},
      {"minimised_by_system_ignored", platform::WindowMoved{{50, 60}}, true, true, true, false,
       false, start, start},
      {"minimised_query_failing_counts_as_not",
       platform::WindowMoved{{50, 60}},
       true,
       true,
       false,
       true,
       false,
       {10, 20, 50, 60, 1, 2},
       start},
      {"visibility_query_failing_ignored", platform::WindowMoved{{50, 60}}, true, true, false,
       false, true, start, start},
      {"other_events_ignored", platform::WindowMinimized{true}, true, true, false, false, false,
       start, start},
  };
  for (const GeometryRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeShell fake;
    fake.add_window(kRecorderWindowLabel, {110, 25}, row.visible);
    fake.windows[kRecorderWindowLabel].minimized = row.minimized_by_system;
    fake.minimized_query_fails = row.minimized_query_fails;
    fake.visible_query_fails = row.visible_query_fails;
    set_state([&](AppStateContext& s) { s.recording_window_context.minimized = row.compact; });
    // Both entries start out equal, so a row shows not only that the right one changed but also
    // that the other one was left alone.
    update_window_state_cache([&](WindowStateCache& cache) {
      cache.minimized_state = start;
      cache.maximized_state = start;
    });
    on_recorder_window_event(fake, row.event);
    WindowStateCache cache = window_state_cache();
    EXPECT_EQ(cache.minimized_state, row.minimized_after);
    EXPECT_EQ(cache.maximized_state, row.maximized_after);
  }
}

// The other geometry test calls the handler directly; this one goes through a window the listener
// built, so it fails if the handler is not attached at creation. The compact entry gets the new
// size and position, with the old position 0,0 kept behind them, and the expanded entry keeps its
// default values.
TEST_F(RecorderWindow, TheBuiltWindowReportsItsGeometry) {
  ASSERT_TRUE(handle_recording_window_event(events::ActionOpenRecordingWindow{}, shell).ok());
  shell.user_move(kRecorderWindowLabel, {640, 480});
  shell.user_resize(kRecorderWindowLabel, {120, 30});
  WindowStateCache cache = window_state_cache();
  EXPECT_EQ(cache.minimized_state, (WindowState{120, 30, 640, 480, 0, 0}));
  EXPECT_EQ(cache.maximized_state, WindowState{});
}

}  // namespace
}  // namespace dravik::testing
