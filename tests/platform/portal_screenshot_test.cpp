// The screenshot through the desktop portal on real desktops, headless, with a native Wayland
// window painted in one colour: either the desktop's picture shows that window, or the capture
// fails saying the desktop gave none; never a picture without it. (KWin 5.27's portal needs the
// QML dialog of a full Plasma install, and GNOME's asks GNOME Shell, which a bare mutter is not:
// portal_screenshot_gnome_test.cpp takes the picture on GNOME Shell.)

#include "platform/portal/portal_screenshot.h"

#include <gtest/gtest.h>

#include "support/headless_desktop.h"
#include "support/sway_session.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik::platform {
namespace {
using testing::BackgroundProcess;
using testing::Compositor;
using testing::HeadlessDesktop;
using testing::TempHome;

// Tests run in the source folder.
const std::filesystem::path kColourScript =
    std::filesystem::absolute("tests/support/wayland/colour_window.py");

std::size_t pixels_of_colour(const ScreenImage& image, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    if (image.pixels[i] == r && image.pixels[i + 1] == g && image.pixels[i + 2] == b) ++count;
  }
  return count;
}

class PortalScreenshotTest : public ::testing::TestWithParam<Compositor> {};

TEST_P(PortalScreenshotTest, ShowsANativeWindowOrSaysTheDesktopGaveNone) {
  TempHome home;
  HeadlessDesktop desktop(GetParam(), home.root() / "desktop");
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  const std::filesystem::path colour_out = home.root() / "colour.out";
  BackgroundProcess colour(
      {"env", "GDK_BACKEND=wayland", "/usr/bin/python3", kColourScript.string(), "2e8b57"},
      colour_out);
  ASSERT_TRUE(testing::wait_for_line(colour_out, "DRAWN")) << testing::read_file(colour_out);

  PortalScreenshot capture;
  auto screens = capture.list_screens();
  ASSERT_TRUE(screens.ok());
  ASSERT_EQ(screens->size(), 1u);
  auto image = capture.capture(screens->front());
  if (!image) {
    EXPECT_EQ(image.error().rfind("The desktop", 0), 0u) << image.error();
    return;
  }
  // The window's default size at least, in its colour.
  EXPECT_GT(pixels_of_colour(*image, 0x2e, 0x8b, 0x57), 100u * 100u)
      << image->width << "x" << image->height;
}

INSTANTIATE_TEST_SUITE_P(Desktops, PortalScreenshotTest,
                         ::testing::Values(Compositor::KWin, Compositor::Mutter),
                         [](const auto& info) {
                           return info.param == Compositor::KWin ? "KWin" : "Mutter";
                         });

}  // namespace
}  // namespace dravik::platform
