// The Wayland desktops the portal tests run on: each comes up with its portal, its fingers type
// into a native Wayland entry, and it leaves nothing running; the X11 tests' bus starts nothing.

#include "support/headless_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {
namespace fs = std::filesystem;

// The processes other than this one whose environment names `runtime` as their runtime folder:
// what a desktop started.
std::vector<std::string> processes_of(const std::string& runtime) {
  std::vector<std::string> found;
  const std::string marker = "XDG_RUNTIME_DIR=" + runtime;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pid == std::to_string(::getpid())) continue;
    std::string environment = read_file(entry.path() / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    if ((environment + "\n").find(marker + "\n") != std::string::npos) {
      found.push_back(pid + " " + read_file(entry.path() / "comm"));
    }
  }
  return found;
}

class HeadlessDesktopTest : public ::testing::TestWithParam<Compositor> {};

TEST_P(HeadlessDesktopTest, ComesUpTypesIntoANativeEntryAndStopsEverything) {
  TempHome home;
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  {
    HeadlessDesktop desktop(GetParam(), home.root() / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    EXPECT_FALSE(desktop.x_display().empty());
    EntryWindow entry(EntryWindow::Backend::Wayland, home.root() / "entry");
    ASSERT_TRUE(entry.ready()) << entry.output() << desktop.logs();
    EXPECT_NE(entry.output().find("READY wayland"), std::string::npos) << entry.output();
    ASSERT_TRUE(desktop.focus(entry)) << entry.output();
    // KEY_Z, KEY_Y
    ASSERT_EQ(desktop.press({"44:d", "44:u", "21:d", "21:u"}), "");
    EXPECT_EQ(entry.wait_for_text("zy"), "zy") << entry.output();
  }
  std::vector<std::string> left;
  for (int i = 0; i < 50; ++i) {
    left = processes_of(runtime);
    if (left.empty()) break;
    usleep(100 * 1000);
  }
  EXPECT_TRUE(left.empty()) << "still running: " << ::testing::PrintToString(left);
}

INSTANTIATE_TEST_SUITE_P(Desktops, HeadlessDesktopTest,
                         ::testing::Values(Compositor::KWin, Compositor::Mutter,
                                           Compositor::GnomeShell),
                         [](const auto& info) {
                           switch (info.param) {
                             case Compositor::KWin:
                               return "KWin";
                             case Compositor::Mutter:
                               return "Mutter";
                             case Compositor::GnomeShell:
                               return "GnomeShell";
                           }
                           return "";
                         });

// The X11 tests' bus has no service folders: asking it for the desktop portal starts nothing
// (a portal would look for a compositor and slow every test that touches the bus).
TEST(TestSessionBus, StartsNoPortalOnDemand) {
  TempHome home;
  SessionBus bus(home.root() / "bus");
  ASSERT_FALSE(bus.address().empty()) << bus.failure();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  CommandResult started =
      run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.StartServiceByName",
                   "org.freedesktop.portal.Desktop", "0"});
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_NE(started.exit_code, 0) << started.out;
  EXPECT_NE(started.err.find("ServiceUnknown"), std::string::npos) << started.err;
}

}  // namespace
}  // namespace dravik::testing
