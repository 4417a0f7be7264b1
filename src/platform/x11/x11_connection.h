#pragma once

// A connection of Dravik's own to an X display, its errors kept (x11_errors.h) rather than
// ending the process.

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/x11/x11_errors.h"

namespace dravik::platform {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Connects to `name` (empty: $DISPLAY).
Result<DisplayHandle> connect_x_display(const std::string& name);

}  // namespace dravik::platform
