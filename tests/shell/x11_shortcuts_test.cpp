// The keybind processor and the global-shortcut handler on the real X11 grab layer under Xvfb,
// with keys pressed by xdotool, and by XTest with the hold timed by the X server where a tap and
// a hold differ: the exact events that reach the event processor's listeners.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/modules.h"
#include "platform/xtest_keys.h"
#include "shortcut_sets.h"
#include "shortcut_world.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using testing::factory_with;
using ::testing::IsEmpty;
using testing::ShortcutWorld;
using testing::xdotool;
using Keys = std::vector<std::string>;
using Names = std::vector<std::string>;

const Names kToggle = {"ActionResetRecordingShortcutTimer", "ActionRecording"};
const Names kHoldToTalk = {"ActionResetRecordingShortcutTimer", "ActionRecording",
                           "ActionRecording"};

ConversationState conversation() { return get_state().conversation_context.state; }

// Held for `duration` of the X server's time, which the tap or hold rule measures.
void hold(const std::string& keys, std::chrono::milliseconds duration) {
  testing::XTestKeys().hold(keys, duration);
}

class X11ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = ShortcutWorld::get();
    ASSERT_NE(world_, nullptr);
    apply(build_default_shortcuts(), ConversationState::Idle);
  }

  void TearDown() override {
    if (world_ == nullptr) return;
    world_->slow_timer_reset_ms = 0;
    // A failed test must not leave keys down for the next one.
    world_->act([] {
      xdotool({"keyup", "Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L", "space", "p"});
    });
    world_->settle();
  }

  // The shortcuts go the way the settings page sends them: a ShortcutUpdate event.
  void apply(const Shortcuts& shortcuts, ConversationState state) {
    ASSERT_TRUE(send_event(events::ShortcutUpdate{shortcuts}).ok());
    world_->settle();
    ASSERT_EQ(get_state().shortcuts, shortcuts);
    update_state([&](AppStateContext& s) { s.conversation_context.state = state; });
  }

  ShortcutWorld* world_ = nullptr;
};

struct TalkCase {
  const char* name;
  ConversationState before;
  std::chrono::milliseconds held;
  bool num_lock;
  Names events;
  ConversationState after;
};

TEST_F(X11ShortcutsTest, TapTogglesHoldRecordsWhileHeld) {
  const auto idle = ConversationState::Idle;
  const auto listening = ConversationState::Listening;
  const TalkCase cases[] = {
      {"a tap starts", idle, 0ms, false, kToggle, listening},
      {"a tap stops", listening, 0ms, false, kToggle, idle},
      {"a 200 ms hold is a tap", idle, 200ms, false, kToggle, listening},
      // Well past the repeat delay: the auto-repeats toggle nothing.
      {"an 800 ms hold records while held", idle, 800ms, false, kHoldToTalk, idle},
      {"an 800 ms hold that stops a recording", listening, 800ms, false, kToggle, idle},
      {"NumLock on: a tap starts", idle, 0ms, true, kToggle, listening},
      {"NumLock on: an 800 ms hold", idle, 800ms, true, kHoldToTalk, idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_state([&](AppStateContext& s) { s.conversation_context.state = c.before; });
    world_->act([&] {
      if (c.num_lock) xdotool({"key", "Num_Lock"});
      hold("ctrl+space", c.held);
    });
    EXPECT_THAT(world_->settle(), ElementsAreArray(c.events));
    EXPECT_EQ(conversation(), c.after);
    if (c.num_lock) world_->act([] { xdotool({"key", "Num_Lock"}); });
  }
}

// The release is decided from this press, even when the processor has not yet caught up with
// it and the state still shows the recording and the press time of the one before.
TEST_F(X11ShortcutsTest, AQuickTapThatStopsARecordingWhileTheProcessorIsBusyStopsIt) {
  world_->act([] { hold("ctrl+space", 0ms); });
  EXPECT_THAT(world_->settle(), ElementsAreArray(kToggle));
  ASSERT_EQ(conversation(), ConversationState::Listening);
  world_->pump_for(700ms);
  world_->slow_timer_reset_ms = 1500;
  world_->act([] { hold("ctrl+space", 100ms); });
  EXPECT_THAT(world_->settle(), ElementsAreArray(kToggle));
  EXPECT_EQ(conversation(), ConversationState::Idle);
}

struct KeyCase {
  const char* keys;
  Names events;
};

TEST_F(X11ShortcutsTest, EveryOtherShortcutActsOnItsRelease) {
  const KeyCase cases[] = {
      {"ctrl+shift+s", {"ActionScreenshot"}},
      {"ctrl+shift+c", {"ActionCopyText"}},
      {"ctrl+m", {"ActionToggleRecordingWindowMinimized"}},
      {"ctrl+shift+l", {"ActionSwitchToNextPreferredLanguage"}},
      {"ctrl+shift+space", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    world_->act([&] {
      xdotool({"keydown", c.keys});
      std::this_thread::sleep_for(100ms);
    });
    // Nothing on the press.
    world_->pump_for(100ms);
    world_->act([&] { xdotool({"keyup", c.keys}); });
    EXPECT_THAT(world_->settle(), ElementsAreArray(c.events));
  }
}

struct CloseCase {
  const char* name;
  bool recorder_shown;
  ConversationState conversation;
  Names events;  // of a tap of Escape
};

// Escape alone is every other program's key: it is taken only while the recorder shows a
// dictation or an answer under way, and given back as soon as that ends.
TEST_F(X11ShortcutsTest, EscapeIsTakenOnlyWhileTheRecorderShowsADictation) {
  const Names close = {"ActionCloseRecordingWindow"};
  const CloseCase cases[] = {
      {"idle, recorder hidden", false, ConversationState::Idle, {}},
      {"idle, recorder shown", true, ConversationState::Idle, {}},
      {"dictating, recorder hidden", false, ConversationState::Listening, {}},
      {"dictating", true, ConversationState::Listening, close},
      {"transcribing", true, ConversationState::Transcribing, close},
      {"writing the answer", true, ConversationState::Transforming, close},
      {"the answer written", true, ConversationState::Idle, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_state([&](AppStateContext& s) {
      s.conversation_context.state = c.conversation;
      s.recording_window_context.state =
          c.recorder_shown ? RecordingWindowState{recording_window_state::Open{}}
                           : RecordingWindowState{recording_window_state::Closed{}};
    });
    // The marker's event brings the grabs in line with the state.
    world_->settle();
    world_->act([] { xdotool({"key", "Escape"}); });
    EXPECT_THAT(world_->settle(), ElementsAreArray(c.events));
  }
  update_state([](AppStateContext& s) {
    s.recording_window_context.state = recording_window_state::Closed{};
  });
}

struct PersonaCase {
  const char* name;
  Keys personas;
  std::vector<std::string> modifiers;  // xdotool names, pressed in this order
  const char* key;
  std::string let_go_first;  // changes nothing
  std::string let_go_last;   // ends the cycling
};

TEST_F(X11ShortcutsTest, PersonaShortcutCyclesAndEndsWhenItsFirstModifierIsLetGo) {
  const PersonaCase cases[] = {
      {"factory set: Control is watched, not Alt",
       {"Control", "Alt", "Space"},
       {"ctrl", "alt"},
       "space",
       "alt",
       "ctrl"},
      {"Alt first: Alt is watched, not Shift",
       {"Alt", "Shift", "P"},
       {"alt", "shift"},
       "p",
       "shift",
       "alt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apply(factory_with({{&Shortcuts::personas, c.personas}}), ConversationState::Idle);
    world_->act([&] {
      for (const auto& m : c.modifiers) xdotool({"keydown", m});
      for (int i = 0; i < 3; ++i) xdotool({"key", c.key});
    });
    world_->pump_for(300ms);
    EXPECT_THAT(world_->wait_for_events(3), ElementsAreArray(Names(3, "ActionPersona")));
    world_->act([&] { xdotool({"keyup", c.let_go_first}); });
    world_->pump_for(300ms);
    EXPECT_THAT(world_->wait_for_events(3), ElementsAreArray(Names(3, "ActionPersona")));
    world_->act([&] { xdotool({"keyup", c.let_go_last}); });
    Names expected(3, "ActionPersona");
    expected.insert(expected.end(), 3, "ActionPersonaCycleEnd");
    EXPECT_THAT(world_->wait_for_events(6), ElementsAreArray(expected));
    EXPECT_THAT(world_->settle(), ElementsAreArray(expected));
  }
}

TEST_F(X11ShortcutsTest, AOneKeyPersonaShortcutEndsTheCycleOnItsRelease) {
  apply(factory_with({{&Shortcuts::personas, {"F9"}}}), ConversationState::Idle);
  world_->act([] { hold("F9", 50ms); });
  EXPECT_THAT(world_->settle(), ElementsAreArray(Names{"ActionPersona", "ActionPersonaCycleEnd"}));
}

TEST_F(X11ShortcutsTest, AChangedShortcutActsOnItsNewCombinationOnly) {
  apply(factory_with({{&Shortcuts::recording, {"Control", "Shift", "R"}}}),
        ConversationState::Idle);
  world_->act([] { hold("ctrl+space", 50ms); });
  EXPECT_THAT(world_->settle(), IsEmpty());
  world_->act([] { hold("ctrl+shift+r", 50ms); });
  EXPECT_THAT(world_->settle(), ElementsAreArray(kToggle));
}

TEST_F(X11ShortcutsTest, ACombinationAnotherClientHoldsIsReportedAndTheOthersStillWork) {
  testing::LogCapture log(shortcuts_log());

  testing::OtherClientGrab other(*platform::parse_accelerator("CONTROL+SHIFT+X"));
  ASSERT_TRUE(other.granted());
  apply(factory_with({{&Shortcuts::screenshot, {"Control", "Shift", "X"}}}),
        ConversationState::Idle);
  EXPECT_THAT(log.lines(),
              ElementsAreArray({"warning The screenshot shortcut CONTROL+SHIFT+X is not "
                                "registered: Global shortcut CONTROL+SHIFT+X is taken by another "
                                "program"}));

  world_->act([] {
    hold("ctrl+shift+x", 50ms);
    hold("ctrl+m", 50ms);
    hold("ctrl+space", 50ms);
  });
  Names expected = {"ActionToggleRecordingWindowMinimized"};
  expected.insert(expected.end(), kToggle.begin(), kToggle.end());
  EXPECT_THAT(world_->settle(), ElementsAreArray(expected));
}

}  // namespace
}  // namespace dravik
