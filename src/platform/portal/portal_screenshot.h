#pragma once

// Screen capture through the desktop portal's Screenshot interface (KDE Plasma and GNOME on
// Wayland): the desktop takes the picture, without asking, and hands over its file.

#include "platform/screen_capture.h"

namespace dravik::platform {

// The portal's picture covers the whole desktop: it is the one screen listed.
class PortalScreenshot final : public ScreenCapture {
 public:
  Result<std::vector<Screen>> list_screens() override;
  // Fails, saying so, when the desktop has no Screenshot portal or gives no picture in time.
  Result<ScreenImage> capture(const Screen& screen) override;
};

}  // namespace dravik::platform
