#pragma once

// Where one of our windows goes so that a window kept above it (the recorder) leaves it whole:
// rectangle sums on the work area, in logical pixels.

#include <gdk/gdk.h>

namespace dravik::platform {

// Between our windows that stand side by side, so that their shadows and edges stay apart.
inline constexpr int kGap = 4;

// The smallest share of its own size a window is made to stand beside a window kept above it:
// smaller, its page would no longer be read, and it stays under the other window instead. At
// GDK_SCALE=2 on a 1920x1080 screen the expanded recorder leaves the settings window 0.6 of
// its size and the onboarding window 0.49.
inline constexpr double kSmallestAside = 0.45;

struct RoomBeside {
  double fit = 0;  // the share of its size the window keeps, at most 1
  GdkPoint at{};   // where it then goes
};

// The largest share of `from`'s size that fits in `area` beside `theirs` (below, above, right
// or left of it), kept where `from` was along that side as far as the area allows.
RoomBeside largest_room_beside(const GdkRectangle& theirs, const GdkRectangle& from,
                               const GdkRectangle& area);

// `frame` moved as little as it takes to lie inside `area`, where it is small enough to.
GdkRectangle within(const GdkRectangle& area, GdkRectangle frame);

}  // namespace dravik::platform
