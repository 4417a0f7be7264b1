#pragma once

// Screen capture on X11: the screens (XRandR monitors) of the X display and the pixels of a
// screen's area of the root window. Under XWayland the root window shows X11 windows alone.

#include "platform/screen_capture.h"

namespace dravik::platform {

class X11ScreenCapture final : public ScreenCapture {
 public:
  // The server's order, which puts the primary first.
  Result<std::vector<Screen>> list_screens() override;
  Result<ScreenImage> capture(const Screen& screen) override;
};

}  // namespace dravik::platform
