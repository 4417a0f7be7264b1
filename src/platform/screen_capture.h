#pragma once

// Screen capture: the screens and the pixels of one of them. One backend per kind of desktop
// (the X root window, the wlroots screencopy protocol, the Screenshot portal), chosen once at
// start (desktop_backends.h).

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

// A screen's place on the desktop, in physical pixels; `name` tells the backend which it is.
struct Screen {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Blocks the calling thread for the whole capture; any thread.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The screens, the first one first (the primary where the desktop has one).
  virtual Result<std::vector<Screen>> list_screens() = 0;
  // The screen's current content, alpha 255.
  virtual Result<ScreenImage> capture(const Screen& screen) = 0;
};

}  // namespace dravik::platform
