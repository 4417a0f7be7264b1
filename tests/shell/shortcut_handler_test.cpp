// The global-shortcut handler called directly, with the real state and event processor and the
// fake grab layer's held modifiers: which events each press and release posts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "shell/shortcut_handler.h"
#include "shell/shortcuts_listener.h"
#include "shortcut_sets.h"
#include "shortcut_world.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/fake_global_keys.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;
using platform::ShortcutState;
using ::testing::ElementsAreArray;
using testing::factory_with;
using ::testing::IsEmpty;
using testing::parse_shortcut;
using testing::ShortcutWorld;
using Keys = std::vector<std::string>;
using Names = std::vector<std::string>;

constexpr auto Pressed = ShortcutState::Pressed;
constexpr auto Released = ShortcutState::Released;

// GoogleTest builds a fresh fixture for each test, so handler_ starts without any remembered
// press, while the world and the application state behind it are shared by the whole process.
// Tests that depend on the shortcuts or the conversation therefore set them first.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = ShortcutWorld::get();
    // A world that did not start gives null. The fatal assertion in SetUp makes GoogleTest skip
    // the test body, so the tests below use world_ without checking it.
    ASSERT_NE(world_, nullptr);
    fake_ = std::make_shared<platform::FakeGlobalKeys>();
    // This handler is separate from the one the world connected to the X server's keys. It asks
    // the fake which modifiers are held, while the events it posts still go through the world's
    // processor and are recorded there.
    handler_.keys = fake_;
  }

  // The state the handler reads; what the grab layer does with the set is not looked at here.
  void set_state(const Shortcuts& shortcuts, ConversationState conversation) {
    update_state([&](AppStateContext& state) {
      state.shortcuts = shortcuts;
      state.conversation_context.state = conversation;
    });
    // settle() also empties the record of delivered names, so events left over from an earlier
    // case or caused by the state change do not count towards the next expectation.
    world_->settle();
  }

  // Not owned: the world lives as long as the process.
  ShortcutWorld* world_ = nullptr;
  // Shared with handler_.keys, and kept here under its own type so that tests can change the held
  // modifiers while the handler uses it.
  std::shared_ptr<platform::FakeGlobalKeys> fake_;
  GlobalShortcutHandler handler_;
};

// One call of the handler: the state it finds, the key event it gets and the events it must post.
struct HandlerCase {
  const char* name;
  Shortcuts shortcuts;
  ConversationState conversation;
  const char* incoming;
  ShortcutState state;
  // The complete list in order of delivery: an extra, missing or swapped event fails the case, and
  // an empty list means that nothing may be posted.
  Names events;
  // When set, the handler saw the recording shortcut's press this long before the incoming
  // event, on the keyboard's clock.
  std::optional<std::chrono::milliseconds> pressed_ago = std::nullopt;
};

TEST_F(HandlerTest, EventsByShortcutAndState) {
  const Shortcuts factory = build_default_shortcuts();
  const auto idle = ConversationState::Idle;
  const auto listening = ConversationState::Listening;
  // A release of the recording shortcut posts ActionRecording in just one of these rows: the press
  // was seen, it was long enough ago and the conversation is listening. 600 ms counts as a hold
  // and 100 ms as a quick tap, so the limit lies somewhere between them and the table does not fix
  // it more closely. The close, screenshot, copy, minimize and language shortcuts act on release,
  // recording and personas on press, which is why rows with a shared combination list only some of
  // its owners.
  const HandlerCase cases[] = {
      {"recording pressed",
       factory,
       idle,
       "CONTROL+SPACE",
       Pressed,
       {"ActionResetRecordingShortcutTimer", "ActionRecording"}},
      {"recording released long after its press while listening",
       factory,
       listening,
       "CONTROL+SPACE",
       Released,
       {"ActionRecording"},
       600ms},
      {"recording released soon after its press",
       factory,
       listening,
       "CONTROL+SPACE",
       Released,
       {},
       100ms},
      {"recording released without a press seen",
       factory,
       listening,
       "CONTROL+SPACE",
       Released,
       {}},
      {"recording released long after its press while idle",
       factory,
       idle,
       "CONTROL+SPACE",
       Released,
       {},
       600ms},
      {"... while transcribing",
       factory,
       ConversationState::Transcribing,
       "CONTROL+SPACE",
       Released,
       {},
       600ms},
      {"... while transforming",
       factory,
       ConversationState::Transforming,
       "CONTROL+SPACE",
       Released,
       {},
       600ms},
      {"... after an error",
       factory,
       ConversationState::Error,
       "CONTROL+SPACE",
       Released,
       {},
       600ms},
      {"close pressed", factory, idle, "ESCAPE", Pressed, {}},
      {"close released", factory, idle, "ESCAPE", Released, {"ActionCloseRecordingWindow"}},
      {"personas pressed", factory, idle, "CONTROL+ALT+SPACE", Pressed, {"ActionPersona"}},
      {"screenshot pressed", factory, idle, "CONTROL+SHIFT+S", Pressed, {}},
      {"screenshot released", factory, idle, "CONTROL+SHIFT+S", Released, {"ActionScreenshot"}},
      {"copy text released", factory, idle, "CONTROL+SHIFT+C", Released, {"ActionCopyText"}},
      {"toggle minimized released",
       factory,
       idle,
       "CONTROL+M",
       Released,
       {"ActionToggleRecordingWindowMinimized"}},
      {"switch language released",
       factory,
       idle,
       "CONTROL+SHIFT+L",
       Released,
       {"ActionSwitchToNextPreferredLanguage"}},
      {"a combination that is no shortcut", factory, idle, "CONTROL+Q", Released, {}},
      {"Meta in the list matches Super",
       factory_with({{&Shortcuts::recording, {"Meta", "K"}}}),
       idle,
       "SUPER+K",
       Pressed,
       {"ActionResetRecordingShortcutTimer", "ActionRecording"}},
      {"shortcuts sharing a combination each act, in order",
       factory_with({{&Shortcuts::personas, {"Control", "Space"}},
                     {&Shortcuts::switch_language, {"Control", "Space"}}}),
       idle,
       "CONTROL+SPACE",
       Pressed,
       {"ActionResetRecordingShortcutTimer", "ActionRecording", "ActionPersona"}},
      {"three sharing a release",
       factory_with({{&Shortcuts::copy_text, {"Control", "Shift", "S"}},
                     {&Shortcuts::toggle_minimized, {"Control", "Shift", "S"}}}),
       idle,
       "CONTROL+SHIFT+S",
       Released,
       {"ActionScreenshot", "ActionCopyText", "ActionToggleRecordingWindowMinimized"}},
      {"a one-key persona ends the cycle at once and the release there",
       factory_with({{&Shortcuts::personas, {"F9"}},
                     {&Shortcuts::close, {"F9"}},
                     {&Shortcuts::screenshot, {"F9"}},
                     {&Shortcuts::switch_language, {"F9"}}}),
       idle,
       "F9",
       Released,
       {"ActionCloseRecordingWindow", "ActionPersonaCycleEnd"}},
      {"unreadable lists beside them leave the others working",
       factory_with({{&Shortcuts::close, {}}, {&Shortcuts::personas, {"Hyper", "Space"}}}),
       idle,
       "CONTROL+SPACE",
       Pressed,
       {"ActionResetRecordingShortcutTimer", "ActionRecording"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_state(c.shortcuts, c.conversation);
    // Just before the keyboard clock's wrap, so that the longer holds cross it.
    const platform::KeyTime pressed_at{0xFFFFFF00u};
    // All rows share one handler. Without the reset, a press time left by an earlier row would
    // turn the row without a seen press into a measured hold.
    handler_.recording_pressed_at.reset();
    platform::KeyTime now = pressed_at;
    if (c.pressed_ago) {
      handler_.recording_pressed_at = pressed_at;
      // The start lies 256 ms before the 32-bit wrap. A hold of 600 ms ends at 600 - 256 = 344 on
      // the wrapped clock, so the handler must subtract in unsigned 32-bit arithmetic to get 600
      // back. A hold of 100 ms stays below the wrap.
      now.ms += static_cast<std::uint32_t>(c.pressed_ago->count());
    }
    handle_global_shortcut(handler_, parse_shortcut(c.incoming), c.state, now);
    EXPECT_THAT(world_->settle(), ElementsAreArray(c.events));
  }
}

// Here the handler records the press time itself instead of having it planted by the test. The
// first release comes at 7100 - 7000 = 100 ms, a quick tap by the table above, so both expected
// events come from the press alone.
TEST_F(HandlerTest, APressThenItsReleaseMeasuresFromThePress) {
  set_state(build_default_shortcuts(), ConversationState::Listening);
  handle_global_shortcut(handler_, parse_shortcut("CONTROL+SPACE"), Pressed,
                         platform::KeyTime{7000});
  // The release of this press is quick: a recording the state still shows as listening goes on.
  handle_global_shortcut(handler_, parse_shortcut("CONTROL+SPACE"), Released,
                         platform::KeyTime{7100});
  EXPECT_THAT(world_->settle(),
              ElementsAreArray(Names{"ActionResetRecordingShortcutTimer", "ActionRecording"}));
  // A second release of the same press has no press to measure from.
  handle_global_shortcut(handler_, parse_shortcut("CONTROL+SPACE"), Released,
                         platform::KeyTime{7900});
  EXPECT_THAT(world_->settle(), IsEmpty());
}

// One press and release of a persona shortcut, with the modifiers the fake layer reports as held
// when the release arrives.
struct WatcherCase {
  const char* name;
  Keys personas;
  platform::KeyModifiers held;
  bool waits;  // else the cycle ends as soon as the watcher looks
};

// The press posts ActionPersona, and the release starts a watcher that posts ActionPersonaCycleEnd
// once the first key of the persona list is no longer held. Only that first key counts: with
// Control, Alt, Space and just Alt held, the cycle ends at once. The key must also be spelled
// Control, Shift or Alt exactly. Meta, Ctrl and control still match as shortcuts, but they are not
// waited for.
TEST_F(HandlerTest, PersonaWatcherWaitsForTheFirstKeyOnly) {
  const WatcherCase cases[] = {
      {"Control held", {"Control", "Alt", "Space"}, {.control = true}, true},
      {"Shift held", {"Shift", "P"}, {.shift = true}, true},
      {"Alt held", {"Alt", "Shift", "P"}, {.alt = true, .shift = true}, true},
      {"Control up, Alt still held", {"Control", "Alt", "Space"}, {.alt = true}, false},
      {"Meta is not watched", {"Meta", "Space"}, {.control = true, .super = true}, false},
      {"Ctrl is not watched", {"Ctrl", "P"}, {.control = true}, false},
      {"the letter case counts", {"control", "P"}, {.control = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_state(factory_with({{&Shortcuts::personas, c.personas}}), ConversationState::Idle);
    fake_->set_held_modifiers(c.held);
    // The incoming shortcut is made from the same list that was put into the state, so the two
    // match for each row, whichever spelling of the modifier the row uses.
    auto incoming = parse_shortcut(platform::accelerator_text(c.personas));
    handle_global_shortcut(handler_, incoming, Pressed, platform::KeyTime{});
    handle_global_shortcut(handler_, incoming, Released, platform::KeyTime{});
    // While the modifier is held, 300 ms must pass with nothing but the press's event. This
    // settle() takes that event out of the record, so after the modifiers are let go only the end
    // is left to wait for: one name here, two in the rows that do not wait.
    if (c.waits) {
      world_->pump_for(300ms);
      EXPECT_THAT(world_->settle(), ElementsAreArray(Names{"ActionPersona"}));
      fake_->set_held_modifiers({});
    }
    // wait_for_events() returns the names without removing them. The settle() below therefore sees
    // the same list again, which shows that no further event followed, and empties it for the next
    // row.
    EXPECT_THAT(world_->wait_for_events(c.waits ? 1 : 2),
                ElementsAreArray(c.waits ? Names{"ActionPersonaCycleEnd"}
                                         : Names{"ActionPersona", "ActionPersonaCycleEnd"}));
    EXPECT_THAT(world_->settle(),
                ElementsAreArray(c.waits ? Names{"ActionPersonaCycleEnd"}
                                         : Names{"ActionPersona", "ActionPersonaCycleEnd"}));
  }
}

// A grab layer that knows only its own shortcuts' presses, as sway's bindings and the portal do:
// it never sees a modifier held on its own.
class ModifierBlindKeys final : public platform::GlobalKeys {
 public:
  // Registration succeeds without grabbing anything, which is enough here because the tests call
  // the handler directly.
  Status register_shortcut(const platform::Shortcut&) override { return Ok{}; }
  Status unregister_shortcut(const platform::Shortcut&) override { return Ok{}; }
  // The empty answer is what a seeing layer would give once the keys are up. Only
  // sees_modifier_held_alone() tells the handler that it proves nothing here, so the two methods
  // have to agree.
  Result<platform::KeyModifiers> held_modifiers() override { return platform::KeyModifiers{}; }
  bool sees_modifier_held_alone() const override { return false; }
  bool quick_to_change() const override { return true; }
};

// The factory persona shortcut tapped while Control stays held: where the layer sees Control,
// each tap's end comes once Control is up; where it cannot, the list stays open across the taps
// and one end follows a pause after the last release.
TEST_F(HandlerTest, PersonaTapsWhileTheModifierIsHeldKeepTheListOpen) {
  struct Row {
    const char* name;
    bool layer_sees_modifier;
    int taps;
    Names ends;  // after the last release, once every watcher is done
  };
  // Three taps give three ends where Control can be seen, one for each release, but a single end
  // on a blind layer, where a later tap takes over from the one before it.
  const Row kRows[] = {
      {"blind layer, one tap", false, 1, {"ActionPersonaCycleEnd"}},
      {"blind layer, three taps within the pause", false, 3, {"ActionPersonaCycleEnd"}},
      {"layer that sees Control, three taps",
       true,
       3,
       {"ActionPersonaCycleEnd", "ActionPersonaCycleEnd", "ActionPersonaCycleEnd"}},
  };
  const auto blind = std::make_shared<ModifierBlindKeys>();
  const auto incoming = parse_shortcut("CONTROL+ALT+SPACE");
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    set_state(build_default_shortcuts(), ConversationState::Idle);
    if (row.layer_sees_modifier) {
      handler_.keys = fake_;
      fake_->set_held_modifiers({.control = true, .alt = true});
    } else {
      handler_.keys = blind;
    }
    Names taps;
    for (int tap = 0; tap < row.taps; ++tap) {
      // The taps are 200 ms apart, which must stay shorter than the blind layer's pause, or the
      // list would close between them. The wait runs the main loop instead of sleeping, so that
      // dispatched work goes on meanwhile.
      if (tap > 0) world_->pump_for(200ms);
      handle_global_shortcut(handler_, incoming, Pressed, platform::KeyTime{});
      handle_global_shortcut(handler_, incoming, Released, platform::KeyTime{});
      taps.push_back("ActionPersona");
    }
    // Control is still held, or may be for all a blind layer knows: the list stays open.
    world_->pump_for(300ms);
    EXPECT_THAT(world_->settle(), ElementsAreArray(taps));
    // This ends the wait on the layer that sees Control. On the blind layer it changes nothing:
    // there the end comes by time, and later than the 300 ms just checked.
    fake_->set_held_modifiers({});
    // Waiting for the watchers' flags rather than for a number of events matters on the blind
    // layer: a count of one would be reached without showing that no second end is still to come.
    EXPECT_TRUE(world_->pump_until([&] {
      return std::all_of(handler_.persona_watchers.begin(), handler_.persona_watchers.end(),
                         [](const auto& watcher) { return watcher.done->load(); });
    }));
    EXPECT_THAT(world_->settle(), ElementsAreArray(row.ends));
  }
  // Puts the fixture's own layer back, whichever row ran last.
  handler_.keys = fake_;
}

// Sends the event through the processor instead of calling the handler. A previous window state is
// planted first, to show that setting the timer leaves it alone.
TEST_F(HandlerTest, TheTimerResetSetsThePressTimeAndKeepsTheWindowsPreviousState) {
  update_state([](AppStateContext& state) {
    state.utils.recording_window_previous_state =
        recording_window_state::Open{RecordingWindowMode::Persona};
  });
  // Read before the event is sent, so the recorded press time can be equal or later but not
  // earlier.
  const SystemTime before = system_now();
  ASSERT_TRUE(send_event(events::ActionResetRecordingShortcutTimer{}).ok());
  // The marker that settle() waits for goes through the processor after the reset event, so the
  // state read next already holds the new time.
  world_->settle();
  const Utils utils = get_state().utils;
  ASSERT_TRUE(utils.recording_timer_ms.has_value());
  // Pairs compare the seconds first and the nanoseconds only when those are equal, which is the
  // order of time: (10, 5) is later than (9, 900000000).
  EXPECT_GE(std::pair(utils.recording_timer_ms->secs, utils.recording_timer_ms->nanos),
            std::pair(before.secs, before.nanos));
  EXPECT_EQ(utils.recording_window_previous_state,
            (RecordingWindowState{recording_window_state::Open{RecordingWindowMode::Persona}}));
}

// The parser answers on two levels. An empty optional means that the arguments are no shortcut
// trigger at all, as in the last two checks, while an error inside it means a trigger that was
// refused. This needs neither the world nor the handler, so it is a plain test without the
// fixture.
TEST(ShortcutTrigger, OnlyKnownShortcutsAndStatesAreRead) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> read;  // the arguments made from what was read; none: refused
  };
  // Shortcut names are matched by exact case, so Recording is refused, while a combination may be
  // written loosely and comes back in its standard form: ctrl+alt+j is read as CONTROL+ALT+J.
  const Row kRows[] = {
      {"a shortcut by name", {"--shortcut", "recording", "tap"}, "--shortcut recording tap"},
      {"a combination", {"--shortcut", "ctrl+alt+j", "press"}, "--shortcut CONTROL+ALT+J press"},
      {"a release", {"--shortcut", "close", "release"}, "--shortcut close release"},
      {"an unknown name", {"--shortcut", "Recording", "tap"}, std::nullopt},
      {"a combination with a shell's words", {"--shortcut", "CONTROL+J;rm", "tap"}, std::nullopt},
      {"an unknown state", {"--shortcut", "recording", "toggle"}, std::nullopt},
      {"a word more", {"--shortcut", "recording", "tap", "now"}, std::nullopt},
      {"a word less", {"--shortcut", "recording"}, std::nullopt},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    auto trigger = parse_shortcut_trigger(row.arguments);
    ASSERT_TRUE(trigger.has_value());
    if (!row.read) {
      EXPECT_FALSE(trigger->ok());
      continue;
    }
    ASSERT_TRUE(trigger->ok()) << trigger->error();
    std::string joined;
    // Turning the trigger back into arguments checks both directions at once: what one process
    // read can be written out again as a command line with the same meaning.
    for (const std::string& word : trigger_arguments(**trigger)) {
      joined += (joined.empty() ? "" : " ") + word;
    }
    EXPECT_EQ(joined, *row.read);
  }
  EXPECT_FALSE(parse_shortcut_trigger({}).has_value());
  EXPECT_FALSE(parse_shortcut_trigger({"--version"}).has_value());
}

// Each trigger is a process of its own, run by the desktop for a key: a press run again while
// the key is down is one press, and a tap's release may come before its press.
TEST_F(HandlerTest, TriggeredKeysActAsTheGrabLayersDo) {
  // One run of the trigger. Steps are listed in the order they arrive, and ms is the time each one
  // carries, so it may be lower than that of the step before.
  struct Step {
    const char* shortcut;
    TriggerState state;
    std::uint32_t ms;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Names events;
  };
  // A release that arrives first is kept for the press that follows. One stamped 95 still belongs
  // to a press at 100, though it is 5 ms older, so that shortcut is up again and the press at 2000
  // counts as new. One stamped 0 is too old for a press at 900: the key stays down, and the
  // release at 1800 ends a hold of 900 ms and stops the recording.
  const Row kRows[] = {
      {"a tap by name",
       {{"recording", TriggerState::Tap, 0}},
       {"ActionResetRecordingShortcutTimer", "ActionRecording"}},
      {"a hold stops the recording on its release",
       {{"CONTROL+SPACE", TriggerState::Press, 0}, {"CONTROL+SPACE", TriggerState::Release, 900}},
       {"ActionResetRecordingShortcutTimer", "ActionRecording", "ActionRecording"}},
      {"a press run again while down",
       {{"CONTROL+SPACE", TriggerState::Press, 0}, {"recording", TriggerState::Press, 100}},
       {"ActionResetRecordingShortcutTimer", "ActionRecording"}},
      {"a tap's release before its press, and the next press",
       {{"CONTROL+SPACE", TriggerState::Release, 100},
        {"CONTROL+SPACE", TriggerState::Press, 0},
        {"CONTROL+SPACE", TriggerState::Press, 2000}},
       {"ActionResetRecordingShortcutTimer", "ActionRecording", "ActionResetRecordingShortcutTimer",
        "ActionRecording"}},
      {"a tap's release before its press, whose process read the clock after it",
       {{"CONTROL+SPACE", TriggerState::Release, 95},
        {"CONTROL+SPACE", TriggerState::Press, 100},
        {"CONTROL+SPACE", TriggerState::Press, 2000}},
       {"ActionResetRecordingShortcutTimer", "ActionRecording", "ActionResetRecordingShortcutTimer",
        "ActionRecording"}},
      {"a release older than the press is not its own",
       {{"CONTROL+SPACE", TriggerState::Release, 0},
        {"CONTROL+SPACE", TriggerState::Press, 900},
        {"CONTROL+SPACE", TriggerState::Release, 1800}},
       {"ActionResetRecordingShortcutTimer", "ActionRecording", "ActionRecording"}},
      {"the close shortcut by name",
       {{"close", TriggerState::Tap, 0}},
       {"ActionCloseRecordingWindow"}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    set_state(build_default_shortcuts(), ConversationState::Idle);
    // Some rows end with a key still down, such as the one that presses twice without a release.
    // Left in the handler, it would make the next row's first press look like a repeat and swallow
    // it.
    handler_.triggered_down.clear();
    handler_.early_releases.clear();
    handler_.recording_pressed_at.reset();
    Names events;
    for (const Step& step : row.steps) {
      auto trigger = parse_shortcut_trigger({"--shortcut", step.shortcut,
                                             step.state == TriggerState::Press     ? "press"
                                             : step.state == TriggerState::Release ? "release"
                                                                                   : "tap"});
      ASSERT_TRUE(trigger && trigger->ok());
      handle_shortcut_trigger(handler_, **trigger, platform::KeyTime{step.ms});
      // Each step after the last one's events, as keys pressed by a person come.
      for (std::string& name : world_->settle()) events.push_back(std::move(name));
    }
    EXPECT_THAT(events, ElementsAreArray(row.events));
  }
}

}  // namespace
}  // namespace dravik
