// The process-wide X error handler shared by the global keys and the clipboard, on Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_keys.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace dravik::platform {
namespace {

std::atomic<int> g_outer_errors{0};

// Stands for GDK's handler, which is installed before any of ours.
int outer_handler(Display*, XErrorEvent*) {
  ++g_outer_errors;
  return 0;
}

// Keys and clipboard connections opened in turn, as the app does (a paste opens one of its
// own): an error of another program's connection must reach the handler from before us once,
// not travel round between our handlers until the stack runs out.
TEST(X11Errors, ErrorsOfOtherConnectionsReachThePreviousHandlerOnce) {
  ASSERT_FALSE(testing::XvfbServer::shared().display().empty());
  XSetErrorHandler(outer_handler);
  auto clipboard = X11Clipboard::open();
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto keys = X11GlobalKeys::create({.display = "",
                                     .on_shortcut = [](const Shortcut&, ShortcutState, KeyTime) {},
                                     .dispatch = [](std::function<void()>) {}});
  ASSERT_TRUE(keys) << keys.error();
  auto second_clipboard = X11Clipboard::open();
  ASSERT_TRUE(second_clipboard) << second_clipboard.error();

  std::unique_ptr<Display, decltype(&XCloseDisplay)> foreign(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(foreign);
  XMapWindow(foreign.get(), 0x1);  // no such window: BadWindow
  XSync(foreign.get(), False);
  EXPECT_EQ(g_outer_errors.load(), 1);
}

}  // namespace
}  // namespace dravik::platform
