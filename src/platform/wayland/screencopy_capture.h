#pragma once

// Screen capture on a compositor with the wlroots screencopy protocol (sway and its kin): the
// compositor copies an output's content, Wayland and XWayland windows alike, into a buffer of
// Dravik's own.

#include "platform/screen_capture.h"

namespace dravik::platform {

// Each call makes a short-lived connection to $WAYLAND_DISPLAY.
class ScreencopyCapture final : public ScreenCapture {
 public:
  // The outputs in the order the compositor lists them.
  Result<std::vector<Screen>> list_screens() override;
  Result<ScreenImage> capture(const Screen& screen) override;
};

}  // namespace dravik::platform
