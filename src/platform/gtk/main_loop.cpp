/*
 * Moves each closure to the heap and hands it to a GLib source, which runs it once on the main
 * loop and frees it through its destroy notify.
 */
#include "platform/gtk/main_loop.h"

#include <glib.h>

#include <exception>

#include "log/modules.h"

namespace dravik::platform {
namespace {

gboolean run_closure(gpointer data) {
  // A std::exception stops here, since it must not unwind through GLib's C frames.
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& error) {
    platform_log().error("Work on the main thread failed: {}", error.what());
  }
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void dispatch_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(work)),
                  free_closure);
}

void dispatch_to_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
  // Also keeps a negative count from turning into a huge guint below.
  if (delay.count() <= 0) {
    dispatch_to_main(std::move(work));
    return;
  }
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_closure,
                     new std::function<void()>(std::move(work)), free_closure);
}

}  // namespace dravik::platform
