#pragma once

// A PNG image of exactly 1280x720 of the first screen's content.

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "screenshot/image.h"

namespace dravik::screenshot {

inline constexpr std::uint32_t kScreenshotWidth = 1280;
inline constexpr std::uint32_t kScreenshotHeight = 720;

// Captures the first screen and returns the PNG file's bytes. Blocks for the whole capture.
Result<std::vector<std::uint8_t>> take_screenshot();

// Scales to exactly 1280x720 by nearest-neighbour sampling, stretching without cropping.
RgbaImage resize_screenshot(const RgbaImage& captured);

// An 8-bit RGBA PNG with no ancillary chunks.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace dravik::screenshot
