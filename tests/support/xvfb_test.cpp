/*
 * Checks the shared X server as a client sees it, by connecting through the exported DISPLAY and
 * reading back the screen's geometry.
 */
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Last: Xlib defines macros such as None and Bool that break other headers.
#include <X11/Xlib.h>

namespace dravik::testing {
namespace {

TEST(XvfbServer, AcceptsAWindowlessClientOnTheFullHdScreen) {
  const std::string& display = XvfbServer::shared().display();
  ASSERT_FALSE(display.empty());
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  EXPECT_EQ(display, std::getenv("DISPLAY"));

  // A null name makes Xlib read DISPLAY, so this exercises the exported value; unique_ptr skips
  // XCloseDisplay if the open fails.
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_NE(x, nullptr) << "cannot connect to " << display;
  int screen = DefaultScreen(x.get());
  EXPECT_EQ(DisplayWidth(x.get(), screen), 1920);
  EXPECT_EQ(DisplayHeight(x.get(), screen), 1080);
  EXPECT_EQ(DefaultDepth(x.get(), screen), 24);
}

TEST(XvfbServer, IsStartedOncePerProcess) {
  // After a failed start the addresses still match, but shared() records a test failure on each
  // call.
  EXPECT_EQ(&XvfbServer::shared(), &XvfbServer::shared());
}

}  // namespace
}  // namespace dravik::testing
