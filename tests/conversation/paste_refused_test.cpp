// A paste whose key events cannot be sent, as when Dravik may not send key input: the user is
// asked for the permission and told, and the text waits on the clipboard all the same. A program
// of its own: the display's keyboard map loses the v key for the whole process.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "conversation/pipeline.h"
#include "state/state.h"
#include "support/output_world.h"
#include "support/tools.h"

// Last: Xlib's macros (None, Success, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace dravik::testing {
namespace {

using conversation::conversation_pipeline;

class PasteRefusedTest : public OutputTest {
 protected:
  static void SetUpTestSuite() {
    OutputTest::SetUpTestSuite();
    // Without a key for v the simulated Ctrl+V cannot be sent.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    ASSERT_NE(v, 0);
    int per_keycode = 0;
    KeySym* current = XGetKeyboardMapping(display, v, 1, &per_keycode);
    XFree(current);
    std::vector<KeySym> none(static_cast<std::size_t>(per_keycode), NoSymbol);
    XChangeKeyboardMapping(display, v, per_keycode, none.data(), 1);
    XSync(display, False);
    XCloseDisplay(display);
  }
};

std::size_t count_of(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

TEST_F(PasteRefusedTest, EachRefusedPasteAsksForThePermissionAndLeavesTheText) {
  if (!require_tool("xclip", "xclip")) return;
  conversation_pipeline().paste_on_main_thread("first words");
  conversation_pipeline().paste_on_main_thread("second words");

  AppStateContext state =
      wait_for_state([](const AppStateContext& s) { return s.errors.size() >= 2; });
  ASSERT_EQ(state.errors.size(), 2u);
  for (const AppError& error : state.errors)
    EXPECT_EQ(error.message, "Missing accessibility permissions");
  EXPECT_EQ(count_of(delivered_names(), "ActionCheckAndRequestAccessibilityPermission"), 2u);
  EXPECT_EQ(clipboard_text(), "second words");
}

}  // namespace
}  // namespace dravik::testing
