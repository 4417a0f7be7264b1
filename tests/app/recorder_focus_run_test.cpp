// The recorder window of the real `dravik` on Wayland desktops (headless KWin and mutter,
// Dravik's windows on XWayland): shown by the recording shortcut at the top left, it leaves the
// keyboard focus with the person's application, so that the dictation is pasted there and not
// into the recorder. Checked while the recording runs, when the recorder has just shown.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "support/generated_model.h"
#include "support/headless_desktop.h"
#include "support/pulse_server.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::testing {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

// evdev codes: KEY_LEFTCTRL 29, KEY_SPACE 57, KEY_TAB 15, KEY_ENTER 28.
const std::vector<std::string> kShortcutDown{"29:d", "57:d"};
const std::vector<std::string> kShortcutUp{"57:u", "29:u"};

class RecorderFocusTest : public AppRunTest {
 protected:
  void TearDown() override {
    app_.reset();
    entry_.reset();
    desktop_.reset();
    AppRunTest::TearDown();
  }

  // The desktop, a focused entry of `backend`, and Dravik started over it with the tiny model.
  void start(Compositor compositor, EntryWindow::Backend backend) {
    if (!require_tool("espeak-ng", "espeak-ng") || !require_tool("xdotool", "xdotool")) {
      GTEST_SKIP();
    }
    const CommandResult spoken = run_command(
        {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
    place_tiny_model();
    write_dictation_state(data_dir(), std::nullopt);
    desktop_.emplace(compositor, root() / "desktop");
    ASSERT_TRUE(desktop_->ready()) << desktop_->failure();
    backend_ = backend;
    entry_.emplace(backend, root() / "entry");
    ASSERT_TRUE(entry_->ready()) << entry_->output();
    ASSERT_TRUE(desktop_->focus(*entry_)) << entry_->output();
    app_.emplace(start_app());
    ASSERT_TRUE(app_->started()) << app_->error();
    ASSERT_TRUE(wait_for_log("Setup finished", kDeadline)) << read_file(root() / "app.out");
  }

  // Holds the shortcut until the recorder shows and the recording takes sound in; the entry
  // must not have lost the focus meanwhile.
  void record_and_check_focus() {
    const std::size_t focused_at = entry_->output().size();
    ASSERT_EQ(desktop_->press(kShortcutDown), "");
    std::optional<std::filesystem::path> recording;
    ASSERT_TRUE(wait_until(
        [&] { return (recording = recording_file(cache_dir() / "audio")).has_value(); }, kDeadline))
        << read_file(log_file()) << desktop_->logs();
    // Nothing has moved the recorder yet: it shows at the top left.
    std::string geometry;
    EXPECT_TRUE(wait_until(
        [&] {
          geometry = run_command({"xdotool", "search", "--onlyvisible", "--name", "^Dravik$",
                                  "getwindowgeometry"})
                         .out;
          return geometry.find("Position: 0,0") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << geometry;
    EXPECT_TRUE(play_file("micsink", root() / "speech.wav"));
    EXPECT_TRUE(wait_until([&] { return size_of(*recording) > 16000 * 4; }, kDeadline));
    if (backend_ == EntryWindow::Backend::Wayland) {
      EXPECT_EQ(entry_->output().find("FOCUS-OUT", focused_at), std::string::npos)
          << "the entry lost the focus while the recorder showed:\n"
          << entry_->output();
    } else {
      // An X11 key grab, while it holds the keyboard, shows an X client as unfocused although
      // the input focus stays with it: the X server tells where it is.
      EXPECT_EQ(run_command({"xdotool", "getwindowfocus", "getwindowname"}).out,
                "dravik-test-entry\n")
          << "the entry lost the focus while the recorder showed";
    }
  }

  EntryWindow::Backend backend_ = EntryWindow::Backend::Wayland;
  std::optional<HeadlessDesktop> desktop_;
  std::optional<EntryWindow> entry_;
  std::optional<BackgroundProcess> app_;
};

// The shortcut through the GlobalShortcuts portal, over a native Wayland entry. (The paste on
// KWin waits for the shortcut's release, which KWin's portal loses here while it binds the close
// shortcut: the dictation's paste is the mutter test's.)
TEST_F(RecorderFocusTest, OnKWinANativeEntryKeepsTheFocus) {
  start(Compositor::KWin, EntryWindow::Backend::Wayland);
  if (IsSkipped() || HasFatalFailure()) return;
  record_and_check_focus();
  EXPECT_EQ(desktop_->press(kShortcutUp), "");
}

// GNOME 43's shortcut is the X11 grab, which fires over an XWayland window: the person's
// application is one here. (The paste through mutter's portal is the mutter paste test's.)
TEST_F(RecorderFocusTest, OnMutterAnXWaylandEntryKeepsTheFocus) {
  start(Compositor::Mutter, EntryWindow::Backend::X11);
  if (IsSkipped() || HasFatalFailure()) return;
  record_and_check_focus();
  EXPECT_EQ(desktop_->press(kShortcutUp), "");
}

}  // namespace
}  // namespace dravik::testing
