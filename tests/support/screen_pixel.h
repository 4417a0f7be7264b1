#pragma once

// A pixel of the screen as the X server holds it, for tests that look at what was drawn, and
// the whole screen saved for a person to look at.

#include <gdk/gdk.h>

#include <array>
#include <cstdlib>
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

// Saves the whole screen as a PNG at the path in the variable `variable`, when it is set.
inline bool save_screen_if_asked(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) return true;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot == nullptr) return false;
  const bool saved = gdk_pixbuf_save(shot, path, "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

}  // namespace dravik::testing
