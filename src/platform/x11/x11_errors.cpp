#include "platform/x11/x11_errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace dravik::platform {
namespace {

struct Watched {
  Display* display = nullptr;
  std::vector<unsigned char> errors;
};

std::mutex g_mutex;
std::vector<Watched> g_watched;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    for (Watched& watched : g_watched) {
      if (watched.display == display) {
        watched.errors.push_back(error->error_code);
        return 0;
      }
    }
    previous = g_previous_handler;
  }
  // Called without our lock: the other handler may well call Xlib again.
  return previous != nullptr ? previous(display, error) : 0;
}

}  // namespace

void watch_x_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  XErrorHandler current = XSetErrorHandler(on_x_error);
  if (current != on_x_error) g_previous_handler = current;
  g_watched.push_back({display, {}});
}

void unwatch_x_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_watched, [&](const Watched& watched) { return watched.display == display; });
}

std::vector<unsigned char> take_x_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  for (Watched& watched : g_watched) {
    if (watched.display == display) return std::exchange(watched.errors, {});
  }
  return {};
}

}  // namespace dravik::platform
