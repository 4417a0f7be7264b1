// Screenshots: the resize rule, the PNG file, and captures of a known pattern under Xvfb.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/x11/screen_capture.h"
#include "screenshot/screenshot.h"
#include "support/png_pixels.h"
#include "support/xvfb.h"

// Last: X11's macros (Status, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace dravik::screenshot {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Rows lie one after another, four bytes to a pixel, so a pixel starts at (y * width + x) * 4.
// Nothing is checked here: x must stay below the width and y below the height, or the read lands
// in the next row or past the buffer.
Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Every pixel tells where it came from.
Pixel coordinates(std::uint32_t x, std::uint32_t y) {
  // The low bytes of x and y fill two channels and their next four bits share the third, so
  // positions below 4096 each way get distinct values. Pixel (1919, 1079) becomes 127, 55, 71,
  // 176. The fourth channel varies as well, so a resize that sets alpha to a constant is caught.
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4)),
          static_cast<std::uint8_t>(x * 7 + y)};
}

RgbaImage coordinate_image(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      Pixel p = coordinates(x, y);
      std::memcpy(&image.pixels[(std::size_t{y} * width + x) * 4], p.data(), 4);
    }
  }
  return image;
}

TEST(ResizeScreenshot, StretchesAnySizeByNearestNeighbour) {
  struct Row {
    const char* name;
    std::uint32_t width, height;
  };
  // Larger, equal and smaller sources, several of them not 16:9: the picture is stretched to fill
  // 1280x720, with no borders and no cropping.
  const Row rows[] = {{"full HD", 1920, 1080},  {"already the size", 1280, 720},
                      {"portrait", 1080, 1920}, {"ultra-wide", 3440, 1440},
                      {"smaller", 800, 600},    {"one pixel", 1, 1}};
  for (const Row& row : rows) {
    RgbaImage source = coordinate_image(row.width, row.height);
    RgbaImage result = resize_screenshot(source);
    // The sizes are asserted before the loop, which indexes the result as 1280x720 without a
    // bounds check.
    ASSERT_EQ(result.width, 1280u) << row.name;
    ASSERT_EQ(result.height, 720u) << row.name;
    for (std::uint32_t y = 0; y < 720; ++y) {
      for (std::uint32_t x = 0; x < 1280; ++x) {
        // The source pixel is the one under the centre of the target pixel. From 1920 wide, x = 1
        // gives 1.5 * 1.5 = 2.25, so column 2; from 800 wide, x = 1 gives 0.9375, so column 0 a
        // second time. The last column, 1279.5 * width / 1280, stays below the width.
        auto sx = static_cast<std::uint32_t>((x + 0.5) * row.width / 1280);
        auto sy = static_cast<std::uint32_t>((y + 0.5) * row.height / 720);
        ASSERT_EQ(pixel_at(result, x, y), coordinates(sx, sy))
            << row.name << " at " << x << "," << y;
      }
    }
  }
  RgbaImage same = coordinate_image(1280, 720);
  EXPECT_EQ(resize_screenshot(same).pixels, same.pixels) << "copied unchanged, alpha included";
}

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  std::vector<std::string> chunks;
  RgbaImage image;
};

DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
  DecodedPng decoded;
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning DecodedPng cannot do. Hence the separate early return.
  EXPECT_GE(bytes.size(), 8u);
  if (bytes.size() < 8) return decoded;
  EXPECT_EQ(std::memcmp(bytes.data(), kSignature, 8), 0) << "PNG signature";
  // A chunk is a big-endian data length, a four-letter type, the data and a CRC, so the next one
  // starts 12 + length bytes on. IHDR has 13 bytes of data: from 8 the walk goes to 33.
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    std::uint32_t length =
        (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
    decoded.chunks.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    at += 12 + length;
  }
  decoded.image = testing::decode_png(bytes);
  EXPECT_FALSE(decoded.image.pixels.empty()) << "libpng cannot read it";
  decoded.width = decoded.image.width;
  decoded.height = decoded.image.height;
  // IHDR: width, height, bit depth, colour type, compression, filter, interlace.
  decoded.bit_depth = bytes[24];
  // IHDR's data starts at byte 16, after the signature, the chunk length and the type. Width and
  // height take eight bytes, which puts the bit depth at 24, the colour type at 25 and the
  // interlace method at 28.
  decoded.color_type = bytes[25];
  decoded.interlace = bytes[28];
  return decoded;
}

TEST(EncodePng, WritesAnRgbaPngWithoutAncillaryChunks) {
  RgbaImage source = coordinate_image(1280, 720);
  auto png = encode_png(source);
  ASSERT_TRUE(png) << png.error();
  DecodedPng decoded = decode_png(*png);
  EXPECT_EQ(decoded.width, 1280u);
  EXPECT_EQ(decoded.height, 720u);
  EXPECT_EQ(decoded.bit_depth, 8);
  EXPECT_EQ(decoded.color_type, 6) << "RGBA";
  EXPECT_EQ(decoded.interlace, 0);
  // IHDR, at least one IDAT and IEND. The assertion also keeps front() and back() below from being
  // called on an empty list.
  ASSERT_GE(decoded.chunks.size(), 3u);
  EXPECT_EQ(decoded.chunks.front(), "IHDR");
  EXPECT_EQ(decoded.chunks.back(), "IEND");
  for (std::size_t i = 1; i + 1 < decoded.chunks.size(); ++i) EXPECT_EQ(decoded.chunks[i], "IDAT");
  EXPECT_EQ(decoded.image.pixels, source.pixels) << "lossless, alpha included";
}

// Draws single pixels of known colours straight onto the root window.
class ScreenPattern {
 public:
  // Connects to the shared Xvfb server by its own display name. The pointer is null when that
  // fails, so a test asserts open() before it draws.
  ScreenPattern()
      : display_(XOpenDisplay(dravik::testing::XvfbServer::shared().display().c_str())) {}
  ~ScreenPattern() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  void fill(unsigned long rgb, int x, int y, unsigned width, unsigned height) {
    Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    XSetForeground(display_, gc, rgb);
    XFillRectangle(display_, root, gc, x, y, width, height);
    XFreeGC(display_, gc);
    // Waits until the server has carried out the drawing. Without it the requests could still sit
    // in this connection's buffer while the capture reads the screen.
    XSync(display_, False);
  }
  Display* display() { return display_; }

 private:
  Display* display_;
};

// Turns 0x123456 into 0x12, 0x34, 0x56 with alpha 255, since a captured screen is expected to be
// opaque.
Pixel rgb(unsigned long value) {
  return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value), 255};
}

TEST(TakeScreenshot, CapturesTheFirstScreenAsA1280x720Png) {
  ScreenPattern pattern;
  ASSERT_TRUE(pattern.open());
  // The background goes first, because each later fill paints over it.
  pattern.fill(0x404040, 0, 0, 1920, 1080);
  pattern.fill(0xFF0000, 0, 0, 1, 1);
  pattern.fill(0x00FF00, 1919, 0, 1, 1);
  pattern.fill(0x0000FF, 0, 1079, 1, 1);
  pattern.fill(0xFFFFFF, 1919, 1079, 1, 1);
  pattern.fill(0x123456, 900, 500, 100, 100);

  auto screens = platform::X11ScreenCapture().list_screens();
  ASSERT_TRUE(screens) << screens.error();
  ASSERT_EQ(screens->size(), 1u);
  EXPECT_EQ((*screens)[0].width, 1920u);
  EXPECT_EQ((*screens)[0].height, 1080u);

  auto png = take_screenshot();
  ASSERT_TRUE(png) << png.error();
  DecodedPng decoded = decode_png(*png);
  ASSERT_EQ(decoded.width, 1280u);
  ASSERT_EQ(decoded.height, 720u);
  EXPECT_EQ(decoded.color_type, 6);
  // Single corner pixels survive the reduction because of the centre rule: 1279.5 * 1.5 = 1919.25
  // picks column 1919, and 719.5 * 1.5 = 1079.25 picks row 1079.
  EXPECT_EQ(pixel_at(decoded.image, 0, 0), rgb(0xFF0000)) << "top left";
  EXPECT_EQ(pixel_at(decoded.image, 1279, 0), rgb(0x00FF00)) << "top right";
  EXPECT_EQ(pixel_at(decoded.image, 0, 719), rgb(0x0000FF)) << "bottom left";
  EXPECT_EQ(pixel_at(decoded.image, 1279, 719), rgb(0xFFFFFF)) << "bottom right";
  // Target (640, 360) reads source (960, 540), inside the square that starts at (900, 500).
  EXPECT_EQ(pixel_at(decoded.image, 640, 360), rgb(0x123456)) << "centre";
  EXPECT_EQ(pixel_at(decoded.image, 100, 100), rgb(0x404040));
}

TEST(TakeScreenshot, CapturesOnlyTheFirstOfSeveralScreens) {
  ScreenPattern pattern;
  ASSERT_TRUE(pattern.open());
  Display* display = pattern.display();
  Window root = DefaultRootWindow(display);
  // Two monitors side by side on the one Xvfb screen; the primary is listed first.
  auto define = [&](const char* name, int x, bool primary) {
    XRRMonitorInfo monitor{};
    monitor.name = XInternAtom(display, name, False);
    monitor.primary = primary;
    monitor.x = x;
    monitor.width = 960;
    monitor.height = 1080;
    monitor.mwidth = 254;
    monitor.mheight = 286;
    monitor.noutput = 0;
    XRRSetMonitor(display, root, &monitor);
  };
  // The primary monitor is defined second and lies to the right, so neither the order of
  // definition nor the position can put it first in the list.
  define("DRAVIK-LEFT", 0, false);
  define("DRAVIK-RIGHT", 960, true);
  XSync(display, False);
  pattern.fill(0x202020, 0, 0, 1920, 1080);
  pattern.fill(0xFF00FF, 960, 0, 1, 1);
  pattern.fill(0x00FFFF, 1919, 1079, 1, 1);

  auto screens = platform::X11ScreenCapture().list_screens();
  auto png = take_screenshot();
  // The monitors are removed before the first assertion on the results: a failing ASSERT leaves
  // the test at once, and the shared server would keep them for later tests.
  XRRDeleteMonitor(display, root, XInternAtom(display, "DRAVIK-LEFT", False));
  XRRDeleteMonitor(display, root, XInternAtom(display, "DRAVIK-RIGHT", False));
  XSync(display, False);

  ASSERT_TRUE(screens) << screens.error();
  ASSERT_GE(screens->size(), 2u);
  EXPECT_EQ((*screens)[0].name, "DRAVIK-RIGHT");
  ASSERT_TRUE(png) << png.error();
  DecodedPng decoded = decode_png(*png);
  EXPECT_EQ(pixel_at(decoded.image, 0, 0), rgb(0xFF00FF)) << "the right monitor's top left";
  EXPECT_EQ(pixel_at(decoded.image, 1279, 719), rgb(0x00FFFF)) << "its bottom right";
}

TEST(TakeScreenshot, ReportsAMissingDisplay) {
  const char* saved = std::getenv("DISPLAY");
  // A copy, because setenv may invalidate the pointer that getenv returned.
  std::string restore = saved != nullptr ? saved : "";
  setenv("DISPLAY", ":4242", 1);
  auto png = take_screenshot();
  // DISPLAY is put back before the assertions, and a variable that was unset is unset again and
  // not left empty.
  if (saved != nullptr) {
    setenv("DISPLAY", restore.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "Failed to open the X display");
}

}  // namespace
}  // namespace dravik::screenshot
