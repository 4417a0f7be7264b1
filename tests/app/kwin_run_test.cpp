// The real `dravik` in a KDE Plasma session on a headless KWin: its windows on XWayland, as it
// runs there, the shortcut through the GlobalShortcuts portal and the paste through the
// RemoteDesktop portal. KWin's fake input is the person's keyboard, a native Wayland GTK entry
// has the focus: holding the shortcut runs a whole dictation into it, though KDE's portal is
// slow to answer a change of the bound set.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "app/window_driver.h"
#include "support/generated_model.h"
#include "support/headless_desktop.h"
#include "support/pulse_server.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::testing {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

class DravikOnKWin : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    desktop_.emplace(Compositor::KWin, root() / "desktop");
    ASSERT_TRUE(desktop_->ready()) << desktop_->failure();
  }

  void TearDown() override {
    app_.reset();
    entry_.reset();
    desktop_.reset();
    AppRunTest::TearDown();
  }

  // Starts Dravik over the focused native entry, `personas` its persona list with the first one
  // active, and waits until the desktop bound the recording shortcut.
  void start_over_native_entry(const std::vector<std::string>& personas = {}) {
    place_tiny_model();
    if (personas.empty()) {
      write_dictation_state(data_dir(), std::nullopt);
    } else {
      write_persona_state(data_dir(), personas);
    }
    entry_.emplace(EntryWindow::Backend::Wayland, root() / "entry");
    ASSERT_TRUE(entry_->ready()) << entry_->output();
    ASSERT_TRUE(desktop_->focus(*entry_)) << entry_->output();
    app_.emplace(start_app());
    ASSERT_TRUE(app_->started()) << app_->error();
    ASSERT_TRUE(wait_for_log("Setup finished", kDeadline)) << read_file(root() / "app.out");
    ASSERT_TRUE(wait_for_log("GlobalShortcuts portal bound CONTROL+SPACE", kDeadline))
        << read_file(log_file()) << desktop_->logs();
  }

  std::optional<HeadlessDesktop> desktop_;
  std::optional<EntryWindow> entry_;
  std::optional<BackgroundProcess> app_;
};

// evdev codes: KEY_LEFTCTRL 29, KEY_LEFTALT 56, KEY_SPACE 57.
TEST_F(DravikOnKWin, ThePortalsAreChosenAndTheShortcutPressedStartsARecording) {
  ASSERT_NO_FATAL_FAILURE(start_over_native_entry());
  const std::string line =
      "desktop: KDE Plasma on Wayland; shortcut: GlobalShortcuts portal; paste: RemoteDesktop "
      "portal; clipboard: data-control";
  EXPECT_TRUE(wait_for_log(line, std::chrono::seconds(1))) << read_file(log_file());
  // The portal's shortcut, not an X11 grab that only an XWayland window's focus would fire.
  EXPECT_EQ(read_file(log_file()).find("using the X11 key grab"), std::string::npos)
      << read_file(log_file());

  // Pressed while the native entry has the focus, the shortcut reaches Dravik: the microphone's
  // recording begins.
  ASSERT_EQ(desktop_->press({"29:d", "57:d"}), "");
  EXPECT_TRUE(
      wait_until([&] { return recording_file(cache_dir() / "audio").has_value(); }, kDeadline))
      << read_file(log_file()) << desktop_->logs();
  EXPECT_EQ(desktop_->press({"57:u", "29:u"}), "");
}

// The recording shortcut held while the speech plays, let go once the recording holds over a
// second of it: the recording stops on the release and the transcript lands in the entry.
// Nothing on the way waits for the portal: the close shortcut, held for each dictation where
// binding is quick, is not bound through it at all.
TEST_F(DravikOnKWin, HoldingTheShortcutOverANativeEntryDictatesIntoIt) {
  if (!require_tool("espeak-ng", "espeak-ng")) GTEST_SKIP();
  const CommandResult spoken = run_command(
      {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
  ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
  ASSERT_NO_FATAL_FAILURE(start_over_native_entry());

  ASSERT_EQ(desktop_->press({"29:d", "57:d"}), "");
  std::optional<std::filesystem::path> file;
  ASSERT_TRUE(wait_until([&] { return (file = recording_file(cache_dir() / "audio")).has_value(); },
                         kDeadline))
      << read_file(log_file()) << desktop_->logs();
  EXPECT_TRUE(play_file("micsink", root() / "speech.wav"));
  EXPECT_TRUE(wait_until([&] { return size_of(*file) > 16000 * 4; }, kDeadline))
      << "the recording stays at " << size_of(*file) << " bytes";
  ASSERT_EQ(desktop_->press({"57:u", "29:u"}), "");

  EXPECT_EQ(entry_->wait_for_text(kGeneratedTranscript, kDeadline), kGeneratedTranscript)
      << read_file(log_file()) << desktop_->logs();
  EXPECT_TRUE(
      wait_for_log("The close shortcut is not bound on this desktop", std::chrono::seconds(1)))
      << read_file(log_file());
}

// The persona shortcut (Ctrl+Alt+Space) held with Space tapped three times: the portal tells
// only when the combination is down, yet the picker, which opens at the first tap, stays open
// between the taps, steps at each further one, and closes once the keys are let go.
TEST_F(DravikOnKWin, HoldingThePersonaShortcutStepsThroughThePersonas) {
  ASSERT_NO_FATAL_FAILURE(start_over_native_entry({"first", "second", "third"}));
  ASSERT_EQ(desktop_->press({"29:d", "56:d"}), "");
  const char* const kActiveAfter[] = {"first", "second", "third"};
  for (int tap = 0; tap < 3; ++tap) {
    SCOPED_TRACE("tap " + std::to_string(tap + 1));
    ASSERT_EQ(desktop_->press({"57:d", "57:u"}), "");
    ASSERT_EQ(saved_active_persona(data_dir(), kActiveAfter[tap]), kActiveAfter[tap]);
    ASSERT_TRUE(wait_until([] { return window_visible("^Dravik$"); }, kDeadline))
        << read_file(log_file());
    // Where the release closed the list, it would be closed by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(window_visible("^Dravik$")) << "the picker closed at the release";
  }
  ASSERT_EQ(desktop_->press({"56:u", "29:u"}), "");
  EXPECT_TRUE(wait_until([] { return !window_visible("^Dravik$"); }, kDeadline))
      << "the picker stayed open";
  EXPECT_EQ(saved_active_persona(data_dir(), "third"), "third");
}

}  // namespace
}  // namespace dravik::testing
