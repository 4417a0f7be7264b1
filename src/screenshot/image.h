#pragma once

#include <cstdint>
#include <vector>

namespace dravik::screenshot {

// 8-bit RGBA pixels, rows top to bottom, each row right after the one before.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace dravik::screenshot
