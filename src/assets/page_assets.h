#pragma once

#include <string_view>

namespace dravik::assets {

// The asset blob of the page build, embedded when the program is built (empty
// table when the build had no pages). Defined by the generated embedding source.
std::string_view page_assets_blob();

// The default window icon: 256 x 256 pixels of 8-bit RGBA, rows from the top.
inline constexpr unsigned kWindowIconSide = 256;
std::string_view window_icon_pixels();

}  // namespace dravik::assets
