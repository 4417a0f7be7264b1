// The screenshot shortcut's picture on GNOME on Wayland, headless GNOME Shell with XWayland: it
// comes through the Screenshot portal, whose GNOME back end asks the shell, and shows a native
// Wayland window, which XWayland's root window does not hold, in its colour at its place. The
// portal's file is the shortcut's alone and does not stay in the person's folders. A process of
// its own: the desktop is read once per process.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "platform/desktop_backends.h"
#include "platform/desktop_session.h"
#include "screenshot/screenshot.h"
#include "support/headless_desktop.h"
#include "support/png_pixels.h"
#include "support/sway_session.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::platform {
namespace {

using testing::decode_png;
using testing::pixel;
namespace fs = std::filesystem;
using testing::BackgroundProcess;
using testing::Compositor;
using testing::HeadlessDesktop;
using testing::TempHome;

// Tests run in the source folder.
const fs::path kColourScript = fs::absolute("tests/support/wayland/colour_window.py");

std::vector<fs::path> pictures_under(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  }
  return found;
}

TEST(GnomeShellScreenshotTest, ShowsANativeWaylandWindowAtItsPlace) {
  TempHome home;
  HeadlessDesktop desktop(Compositor::GnomeShell, home.root() / "desktop");
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  EXPECT_EQ(describe(choose_screen_capture_backend(desktop_session())), "Screenshot portal");
  // What a person's "Allow" in the portal's first dialog leaves: without it the portal asks
  // before every picture.
  testing::CommandResult allowed = testing::run_command(
      {"gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
       "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
       "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true",
       "screenshot", "", "['yes']"});
  ASSERT_EQ(allowed.exit_code, 0) << allowed.err;

  const fs::path colour_out = home.root() / "colour.out";
  BackgroundProcess colour(
      {"env", "GDK_BACKEND=wayland", "/usr/bin/python3", kColourScript.string(), "2e8b57"},
      colour_out);
  ASSERT_TRUE(testing::wait_for_line(colour_out, "DRAWN")) << testing::read_file(colour_out);

  // The monitor is 1280x720 itself. The window (about 220x240 with its title bar) is centred
  // below GNOME's top bar, which is 32 pixels high: its middle is the middle of that area.
  const std::array<int, 3> sea_green{0x2e, 0x8b, 0x57};
  const int middle_x = 640;
  const int middle_y = 32 + (720 - 32) / 2;
  // The shell shows a new window a moment after the window has drawn its first frame.
  Result<std::vector<std::uint8_t>> png = make_error("no picture taken");
  screenshot::RgbaImage image;
  int pictures = 0;
  testing::wait_until(
      [&] {
        ++pictures;
        png = screenshot::take_screenshot();
        if (!png) return true;
        image = decode_png(*png);
        return image.width == 1280 && image.height == 720 &&
               pixel(image, middle_x, middle_y) == sea_green;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));
  ASSERT_TRUE(png) << png.error() << "\n" << desktop.logs();
  ASSERT_EQ(image.width, 1280u);
  ASSERT_EQ(image.height, 720u);
  EXPECT_EQ(pixel(image, middle_x, middle_y), sea_green)
      << "the window's middle, in " << pictures << " pictures";
  EXPECT_EQ(pixel(image, middle_x - 100, middle_y + 100), sea_green) << "near its bottom left";
  EXPECT_EQ(pixel(image, middle_x + 100, middle_y + 100), sea_green) << "near its bottom right";
  for (const auto& [x, y] :
       {std::pair{middle_x - 200, middle_y}, std::pair{middle_x + 200, middle_y},
        std::pair{middle_x, middle_y - 200}, std::pair{middle_x, middle_y + 200},
        std::pair{middle_x, 16}}) {
    EXPECT_NE(pixel(image, x, y), sea_green) << "beside the window, at " << x << "," << y;
  }
  EXPECT_EQ(pictures_under(home.root() / "home"), std::vector<fs::path>{})
      << "the portal's picture is left";
}

}  // namespace
}  // namespace dravik::platform
