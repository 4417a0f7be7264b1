// The screenshot on sway, headless with XWayland: the compositor's own copy of the screen shows
// a native Wayland window, which XWayland's root window does not hold, in its colour at its
// place, beside an XWayland window.

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/desktop_backends.h"
#include "screenshot/screenshot.h"
#include "support/png_pixels.h"
#include "support/process.h"
#include "support/sway_session.h"
#include "support/tools.h"

namespace dravik::screenshot {
namespace {

using testing::decode_png;
using testing::pixel;

using testing::SwaySession;
using testing::wait_for_line;

// Tests run in the source folder.
const std::filesystem::path kColourScript =
    std::filesystem::absolute("tests/support/wayland/colour_window.py");

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The place of the window with this app id (Wayland) or X11 class in sway's tree.
std::optional<Rect> window_rect(const nlohmann::json& node, const std::string& name) {
  const bool named =
      (node.contains("app_id") && node["app_id"] == name) ||
      node.value("window_properties", nlohmann::json::object()).value("class", "") == name;
  if (named && node.contains("rect")) {
    const nlohmann::json& r = node["rect"];
    return Rect{r["x"], r["y"], r["width"], r["height"]};
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    for (const nlohmann::json& child : node.value(key, nlohmann::json::array())) {
      if (auto found = window_rect(child, name)) return found;
    }
  }
  return std::nullopt;
}

TEST(SwayScreenshotTest, ShowsANativeWaylandWindowAtItsPlace) {
  if (!testing::require_tool("sway", "sway") || !testing::require_tool("Xwayland", "xwayland") ||
      !testing::require_tool("xterm", "xterm"))
    return;
  SwaySession session;
  ASSERT_TRUE(session.ready()) << session.error();
  EXPECT_EQ(
      platform::describe(platform::choose_screen_capture_backend(platform::desktop_session())),
      "screencopy");

  const std::filesystem::path colour_out = session.runtime_dir() / "colour.out";
  session.start_client(
      {"env", "GDK_BACKEND=wayland", "/usr/bin/python3", kColourScript.string(), "2e8b57"},
      colour_out);
  ASSERT_TRUE(wait_for_line(colour_out, "DRAWN")) << testing::read_file(colour_out);
  // An X11 window beside it, in xterm's white.
  session.start_client({"xterm", "-bg", "white"}, session.runtime_dir() / "xterm.log");
  ASSERT_TRUE(session.wait_for_focus("XTerm"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  nlohmann::json tree = nlohmann::json::parse(session.swaymsg({"-t", "get_tree"}), nullptr, false);
  ASSERT_FALSE(tree.is_discarded());
  std::optional<Rect> colour = window_rect(tree, "dravik-test-colour");
  std::optional<Rect> xterm = window_rect(tree, "XTerm");
  ASSERT_TRUE(colour && xterm) << tree.dump();

  auto png = take_screenshot();
  ASSERT_TRUE(png) << png.error();
  RgbaImage image = decode_png(*png);
  ASSERT_EQ(image.width, 1280u);
  ASSERT_EQ(image.height, 720u);
  // The output is 1280x720 itself: the image's pixels are the screen's.
  const std::array<int, 3> sea_green{0x2e, 0x8b, 0x57};
  EXPECT_EQ(pixel(image, colour->x + colour->width / 2, colour->y + colour->height / 2), sea_green)
      << "the native window's centre";
  EXPECT_EQ(pixel(image, colour->x + 2, colour->y + 2), sea_green) << "its top left";
  EXPECT_NE(pixel(image, xterm->x + xterm->width - 3, xterm->y + xterm->height - 3), sea_green)
      << "the XWayland window beside it";
}

}  // namespace
}  // namespace dravik::screenshot
