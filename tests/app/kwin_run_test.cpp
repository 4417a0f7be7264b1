// The real `dravik` in a KDE Plasma session on a headless KWin: its windows on XWayland, as it
// runs there, the shortcut through the GlobalShortcuts portal and the paste through the
// RemoteDesktop portal. KWin's fake input is the person's keyboard, a native Wayland GTK entry
// has the focus.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "app/window_driver.h"
#include "support/generated_model.h"
#include "support/headless_desktop.h"
#include "support/tools.h"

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

  std::optional<HeadlessDesktop> desktop_;
  std::optional<EntryWindow> entry_;
  std::optional<BackgroundProcess> app_;
};

// evdev codes: KEY_LEFTCTRL 29, KEY_SPACE 57.
TEST_F(DravikOnKWin, ThePortalsAreChosenAndTheShortcutPressedStartsARecording) {
  place_tiny_model();
  write_dictation_state(data_dir(), std::nullopt);
  entry_.emplace(EntryWindow::Backend::Wayland, root() / "entry");
  ASSERT_TRUE(entry_->ready()) << entry_->output();
  ASSERT_TRUE(desktop_->focus(*entry_)) << entry_->output();

  app_.emplace(start_app());
  ASSERT_TRUE(app_->started()) << app_->error();
  ASSERT_TRUE(wait_for_log("Setup finished", kDeadline)) << read_file(root() / "app.out");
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

}  // namespace
}  // namespace dravik::testing
