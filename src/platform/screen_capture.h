#pragma once

// The screen-capture layer: the screens of the X display and their pixels.

#include <cstdint>
#include <string>
#include <vector>

#include "screenshot/image.h"
#include "json/result.h"

namespace dravik::screenshot {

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
Result<RgbaImage> capture_screen(const Screen& screen);

}  // namespace dravik::screenshot
