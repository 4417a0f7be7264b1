#pragma once

// A screenshot's PNG read back into pixels, for tests that look at what it shows.

#include <png.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "screenshot/image.h"

namespace dravik::testing {

// Empty when libpng cannot read it.
inline screenshot::RgbaImage decode_png(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  screenshot::RgbaImage decoded;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return decoded;
  image.format = PNG_FORMAT_RGBA;
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) return {};
  decoded.width = image.width;
  decoded.height = image.height;
  return decoded;
}

inline std::array<int, 3> pixel(const screenshot::RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2]};
}

}  // namespace dravik::testing
