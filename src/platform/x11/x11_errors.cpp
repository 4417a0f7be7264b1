#include "platform/x11/x11_errors.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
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

std::atomic<void (*)(const char*)> g_on_lost{nullptr};
std::atomic<bool> g_lost{false};

int on_x_io_error(Display* display) {
  void (*on_lost)(const char*) = g_on_lost.load();
  if (on_lost == nullptr) return 0;
  if (!g_lost.exchange(true)) on_lost(DisplayString(display));
  // Returning would let Xlib end the process; a second connection that notices meanwhile
  // waits here for the end that the first one runs.
  for (;;) ::pause();
}

}  // namespace

void end_on_display_lost(void (*on_lost)(const char* display_name)) {
  g_on_lost.store(on_lost);
  XSetIOErrorHandler(on_x_io_error);
}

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
