// The paste on GNOME (a headless mutter with XWayland and the desktop portal): mutter tells no
// program which application has the focus, so the keys are the ones that paste in terminals and
// GUI applications alike (Shift+Insert, the text in both X selections), and the text lands once
// in a native GTK3 entry, in a native VTE terminal and in an XWayland xterm, and stays on the
// clipboard. The real text-output path: the desktop's consent dialog, the portal's keys, the X
// selections that mutter carries over.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "conversation/text_output.h"
#include "platform/desktop_backends.h"
#include "platform/x11/x11_errors.h"
#include "support/headless_desktop.h"
#include "support/process.h"
#include "support/sway_session.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

// Beyond any keyboard's layout: it must come through the clipboard, not key by key.
constexpr const char* kWords = "Grüße aus Dravik, 5 € — 中文";

// KEY_LEFTSHIFT: a headless mutter gives a new window the focus only with a key after it came.
const std::vector<std::string> kShiftTap{"42:d", "42:u"};

// Tests run in the source folder.
const std::filesystem::path kVteScript =
    std::filesystem::absolute("tests/support/wayland/vte_terminal.py");

// A terminal's shell: `cat` without line buffering or echo into `out`, what the paste types.
std::string cat_into(const std::filesystem::path& out) {
  return "stty -icanon -echo; exec cat > " + out.string();
}

std::string clipboard_now() {
  return run_command({"xclip", "-o", "-selection", "clipboard"}, 10s).out;
}

TEST(MutterPasteTest, TheTextLandsOnceInANativeEntryANativeTerminalAndAnX11Terminal) {
  if (!require_tool("xterm", "xterm") || !require_tool("xclip", "xclip") ||
      !require_tool("xdotool", "xdotool"))
    return;
  // The desktop's XWayland ends with the test, and with it the clipboard's connection, which
  // ends the process as it ends Dravik.
  platform::end_on_display_lost(
      +[](const char*) { std::_Exit(::testing::Test::HasFailure() ? 1 : 0); });
  TempHome home;
  HeadlessDesktop desktop(Compositor::Mutter, home.root() / "desktop");
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  EXPECT_EQ(platform::describe_backends(platform::desktop_session()),
            "desktop: GNOME on Wayland; shortcut: X11 key grab; paste: RemoteDesktop portal; "
            "clipboard: X selection; screenshot: Screenshot portal");

  // The first paste opens the portal's session, which asks the person. The paste runs on the
  // main loop, which must not stand still until the person answers: the text waits on the
  // clipboard and the question stays open. Tab three times and Return answer it; the paste after
  // that sends its keys. These pastes go to a window of their own.
  {
    EntryWindow first(EntryWindow::Backend::Wayland, home.root() / "first");
    ASSERT_TRUE(first.ready()) << first.output();
    ASSERT_TRUE(desktop.focus(first)) << first.output();
    auto asking = std::async(std::launch::async, [] { return conversation::paste_text("first"); });
    ASSERT_EQ(asking.wait_for(5s), std::future_status::ready)
        << "the paste waits for the answer to the desktop's question";
    ASSERT_EQ(asking.get(), conversation::PasteError::NotAllowedYet);
    EXPECT_EQ(clipboard_now(), "first");
    std::optional<conversation::PasteError> pasted = conversation::PasteError::NotAllowedYet;
    for (int tries = 0; tries < 10 && pasted; ++tries) {
      ASSERT_EQ(desktop.press({"15:d", "15:u", "15:d", "15:u", "15:d", "15:u", "28:d", "28:u"}),
                "");
      std::this_thread::sleep_for(3s);
      pasted = conversation::paste_text("first");
    }
    ASSERT_EQ(pasted, std::nullopt) << desktop.logs();
  }

  const std::filesystem::path dir = home.root();
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // none: the GTK entry window
    std::filesystem::path typed;    // what the window received
    std::filesystem::path log;      // what the window said
    std::function<bool()> focused;
  };
  const std::filesystem::path entry_out = dir / "entry" / "entry.out";
  std::optional<EntryWindow> entry;
  const std::vector<Case> cases{
      {"native GTK3 entry", {}, entry_out, entry_out, [&] { return entry->focused(); }},
      // Shift+Insert pastes PRIMARY there, which mutter carries over from the X selection.
      {"native VTE terminal",
       {"env", "GDK_BACKEND=wayland", "/usr/bin/python3", kVteScript.string(),
        (dir / "vte.typed").string()},
       dir / "vte.typed",
       dir / "vte.out",
       [&] { return says_focused(read_file(dir / "vte.out")); }},
      {"XWayland xterm",
       {"xterm", "-T", "dravik-xterm", "-e", "sh", "-c", cat_into(dir / "xterm.typed")},
       dir / "xterm.typed",
       dir / "xterm.out",
       [] {
         return run_command({"xdotool", "getwindowfocus", "getwindowname"}, 5s).out ==
                "dravik-xterm\n";
       }},
  };
  std::vector<std::unique_ptr<BackgroundProcess>> windows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.argv.empty()) {
      entry.emplace(EntryWindow::Backend::Wayland, dir / "entry");
      ASSERT_TRUE(entry->ready()) << entry->output();
    } else {
      windows.push_back(std::make_unique<BackgroundProcess>(c.argv, c.log));
      ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(c.typed); }, 20s))
          << read_file(c.log);
    }
    ASSERT_TRUE(wait_until(
        [&] {
          if (c.focused()) return true;
          desktop.press(kShiftTap);
          std::this_thread::sleep_for(200ms);
          return c.focused();
        },
        15s))
        << read_file(c.log);

    EXPECT_EQ(conversation::paste_text(kWords), std::nullopt);

    if (c.argv.empty()) {
      EXPECT_EQ(entry->wait_for_text(kWords), kWords) << entry->output();
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(entry->wait_for_text(kWords, 0ms), kWords) << "pasted once";
    } else {
      EXPECT_EQ(wait_for_file_text(c.typed, kWords), kWords) << read_file(c.log);
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(read_file(c.typed), kWords) << "pasted once";
    }
    EXPECT_EQ(clipboard_now(), kWords);
  }
}

}  // namespace
}  // namespace dravik::testing
