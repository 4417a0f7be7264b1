#pragma once

// Screen capture: the screens (monitors) of the X display and the pixels of a screen's area of
// the root window.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace dravik::platform {

// 8-bit RGBA pixels, rows top to bottom, each row right after the one before.
struct ScreenImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A screen's place on the X display, in physical pixels.
struct Screen {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The screens (XRandR monitors) in the server's order, which puts the primary first.
Result<std::vector<Screen>> list_screens();
// The screen's current content, alpha 255.
Result<ScreenImage> capture_screen(const Screen& screen);

}  // namespace dravik::platform
