// A Wayland desktop that lets no program send keys to another's windows (KWin, headless, taken
// for a compositor Dravik does not know: it has no virtual keyboard): every dictation's text waits
// on the clipboard, and the person is told once, not at every paste. A program of its own: the
// desktop is read once per process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "conversation/pipeline.h"
#include "conversation/text_output.h"
#include "platform/desktop_backends.h"
#include "state/state.h"
#include "support/headless_desktop.h"
#include "support/output_world.h"
#include "support/process.h"

namespace dravik::testing {
namespace {

using conversation::conversation_pipeline;

class NoPasteRouteTest : public OutputTest {};

// The clipboard as a Wayland application reads it.
std::string wayland_clipboard() {
  return run_command({"wl-paste", "--no-newline"}, std::chrono::seconds(10)).out;
}

TEST_F(NoPasteRouteTest, TheTextWaitsOnTheClipboardAndThePersonIsToldOnce) {
  HeadlessDesktop desktop(Compositor::KWin, std::filesystem::path(std::getenv("HOME")) / "desktop");
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  unsetenv("XDG_CURRENT_DESKTOP");
  ASSERT_EQ(platform::choose_paste_backend(platform::desktop_session()),
            platform::PasteBackend::None)
      << platform::describe_backends(platform::desktop_session());

  conversation_pipeline().paste_on_main_thread("first words");
  AppStateContext state =
      wait_for_state([](const AppStateContext& s) { return !s.errors.empty(); });
  ASSERT_EQ(state.errors.size(), 1u);
  EXPECT_EQ(state.errors[0].message, conversation::kNoPasteRoute);
  EXPECT_EQ(wayland_clipboard(), "first words");

  conversation_pipeline().paste_on_main_thread("second words");
  for (int i = 0; i < 100 && wayland_clipboard() != "second words"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(wayland_clipboard(), "second words");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  state = wait_for_state([](const AppStateContext&) { return true; });
  EXPECT_EQ(state.errors.size(), 1u) << "told again";
}

}  // namespace
}  // namespace dravik::testing
