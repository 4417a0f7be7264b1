#pragma once

// A pixel of the screen as the X server holds it, for tests that look at what was drawn.

#include <gdk/gdk.h>

#include <array>
#include <optional>

namespace dravik::testing {

inline std::optional<std::array<int, 3>> screen_pixel(int x, int y) {
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (pixbuf == nullptr) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  std::array<int, 3> rgb{p[0], p[1], p[2]};
  g_object_unref(pixbuf);
  return rgb;
}

}  // namespace dravik::testing
