#pragma once

// The paste on X11: the focused window's class tells the keys, XTest types them.

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "platform/paste.h"
#include "platform/x11/x11_connection.h"

namespace dravik::platform {

class X11Paste final : public Paste {
 public:
  // Connects to `display` (empty: $DISPLAY); fails without a display or XTest.
  static Result<std::unique_ptr<X11Paste>> open(const std::string& display = {});

  // The keys for the window that has the keyboard focus, or, while the focus follows the
  // pointer, the one under the pointer; Ctrl+V when the window cannot be told.
  PasteKeys keys_for_focus() override;
  PasteKeysOutcome send_keys(PasteKeys keys) override;

 private:
  explicit X11Paste(DisplayHandle display) : display_(std::move(display)) {}
  std::mutex mutex_;
  DisplayHandle display_;
};

}  // namespace dravik::platform
