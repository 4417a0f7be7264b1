/*
 * Opens X connections and ties the recording of their errors to the lifetime of the returned
 * handle.
 */
#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>

namespace dravik::platform {

void DisplayCloser::operator()(Display* display) const {
  // Entries are matched by pointer, and a later connection could reuse this address once it is
  // closed.
  unwatch_x_errors(display);
  XCloseDisplay(display);
}

Result<DisplayHandle> connect_x_display(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    return make_error("Cannot connect to the X display " +
                      (name.empty() ? std::string("$DISPLAY") : name));
  }
  watch_x_errors(display);
  return DisplayHandle(display);
}

}  // namespace dravik::platform
