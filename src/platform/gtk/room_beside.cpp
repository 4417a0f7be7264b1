/*
 * Scores the strips on the four sides of another window by how much of a window's size each can
 * hold, and places the window in the best one. A separate clamp pulls a frame back into the work
 * area.
 */
#include "platform/gtk/room_beside.h"

#include <algorithm>
#include <cmath>

namespace dravik::platform {

RoomBeside largest_room_beside(const GdkRectangle& theirs, const GdkRectangle& from,
                               const GdkRectangle& area) {
  const int below = area.y + area.height - (theirs.y + theirs.height + kGap);
  const int over = theirs.y - kGap - area.y;
  const int right = area.x + area.width - (theirs.x + theirs.width + kGap);
  const int left = theirs.x - kGap - area.x;
  // One factor for both directions, so the tighter one decides: 500x300 in a 1000x150 strip gives
  // 0.5.
  auto share = [&](int room_width, int room_height) {
    return std::min({1.0, static_cast<double>(room_width) / from.width,
                     static_cast<double>(room_height) / from.height});
  };
  auto along = [](int at, int length, int start, int room) {
    return std::clamp(at, start, std::max(start, start + room - length));
  };
  RoomBeside best;
  auto consider = [&](double fit, auto place) {
    // On a tie the side tried first wins; one without room scores zero or less and never replaces
    // the initial 0.
    if (fit <= best.fit) return;
    best.fit = fit;
    best.at = place(static_cast<int>(std::lround(from.width * fit)),
                    static_cast<int>(std::lround(from.height * fit)));
  };
  consider(share(area.width, below), [&](int w, int) {
    return GdkPoint{along(from.x, w, area.x, area.width), theirs.y + theirs.height + kGap};
  });
  consider(share(area.width, over), [&](int w, int h) {
    return GdkPoint{along(from.x, w, area.x, area.width), theirs.y - kGap - h};
  });
  consider(share(right, area.height), [&](int, int h) {
    return GdkPoint{theirs.x + theirs.width + kGap, along(from.y, h, area.y, area.height)};
  });
  consider(share(left, area.height), [&](int w, int h) {
    return GdkPoint{theirs.x - kGap - w, along(from.y, h, area.y, area.height)};
  });
  return best;
}

GdkRectangle within(const GdkRectangle& area, GdkRectangle frame) {
  // For a frame wider than the area the upper bound would fall below the lower, which std::clamp
  // forbids; std::max then pins it to the left edge.
  frame.x = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - frame.width));
  frame.y = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - frame.height));
  return frame;
}

}  // namespace dravik::platform
