#pragma once

#include "platform/screen_capture.h"

namespace dravik::screenshot {

// What a capture gives (8-bit RGBA, rows top to bottom) is what resizing and PNG encoding take.
using RgbaImage = platform::ScreenImage;

}  // namespace dravik::screenshot
