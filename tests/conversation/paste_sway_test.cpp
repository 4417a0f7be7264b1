// The paste and the clipboard on sway, headless with XWayland, through the routes Dravik
// chooses there (the virtual keyboard, data-control): the text lands once in a native GTK3
// entry, in foot and in an XWayland xterm, and stays on the clipboard.

#include <gtest/gtest.h>

#include <thread>

#include "conversation/text_output.h"
#include "platform/desktop_backends.h"
#include "platform/wayland/virtual_keyboard_paste.h"
#include "support/process.h"
#include "support/sway_session.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

// Beyond the virtual keyboard's layout: it must come through the clipboard, not key by key.
constexpr const char* kWords = "Grüße aus Dravik, 5 € — 中文";

// Tests run in the source folder.
const std::filesystem::path kEntryScript =
    std::filesystem::absolute("tests/support/wayland/gtk_entry.py");

// A terminal running `cat` without line buffering or echo into `out`: what the paste types.
std::string cat_into(const std::filesystem::path& out) {
  return "stty -icanon -echo; exec cat > " + out.string();
}

std::string clipboard_now() { return run_command({"wl-paste", "--no-newline"}, 10s).out; }

class SwayPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!require_tool("sway", "sway") || !require_tool("Xwayland", "xwayland") ||
        !require_tool("foot", "foot") || !require_tool("xterm", "xterm") ||
        !require_tool("wl-paste", "wl-clipboard"))
      FAIL();
    session_ = std::make_unique<SwaySession>();
    ASSERT_TRUE(session_->ready()) << session_->error();
  }

  // A GTK3 entry on the Wayland display, focused; its lines go to `out`.
  void open_entry(const std::filesystem::path& out) {
    session_->start_client(
        {"env", "GDK_BACKEND=wayland", "/usr/bin/python3", kEntryScript.string()}, out);
    ASSERT_TRUE(session_->wait_for_focus("dravik-test-entry"));
    ASSERT_TRUE(wait_for_line(out, "READY"));
  }

  std::unique_ptr<SwaySession> session_;
};

TEST_F(SwayPasteTest, TheSessionIsToldAndItsBackendsChosen) {
  EXPECT_EQ(platform::describe_backends(platform::desktop_session()),
            "desktop: sway on Wayland; shortcut: sway bindings; paste: virtual keyboard; "
            "clipboard: data-control; screenshot: screencopy");
}

// The first paste of the process comes first: a keyboard not yet settled loses its first key
// (Control), and the entry would get a "v".
TEST_F(SwayPasteTest, TheTextLandsOnceInEachKindOfWindow) {
  const std::filesystem::path dir = session_->runtime_dir();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* focus;  // app id or X11 class
    std::filesystem::path out;
  };
  const std::vector<Case> cases{
      {"native GTK3 entry",
       {"env", "GDK_BACKEND=wayland", "/usr/bin/python3", kEntryScript.string()},
       "dravik-test-entry",
       dir / "entry.out"},
      {"foot",
       {"foot", "--", "sh", "-c", cat_into(dir / "foot.typed")},
       "foot",
       dir / "foot.typed"},
      {"XWayland xterm",
       {"xterm", "-e", "sh", "-c", cat_into(dir / "xterm.typed")},
       "XTerm",
       dir / "xterm.typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool entry = c.out.filename() == "entry.out";
    session_->start_client(c.argv, entry ? c.out : dir / (std::string(c.focus) + ".log"));
    ASSERT_TRUE(session_->wait_for_focus(c.focus));
    if (entry) {
      ASSERT_TRUE(wait_for_line(c.out, "READY"));
    } else {
      // The terminal's program is running once its file exists.
      for (int i = 0; i < 500 && !std::filesystem::exists(c.out); ++i) {
        std::this_thread::sleep_for(10ms);
      }
    }

    EXPECT_EQ(conversation::paste_text(kWords), std::nullopt);

    if (entry) {
      EXPECT_TRUE(wait_for_line(c.out, std::string("TEXT ") + kWords));
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(file_lines(c.out).back(), std::string("TEXT ") + kWords);
    } else {
      EXPECT_EQ(wait_for_file_text(c.out, kWords), kWords);
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(wait_for_file_text(c.out, kWords, 0ms), kWords);
    }
    EXPECT_EQ(clipboard_now(), kWords);
  }
}

// A keyboard's first keys, sent the moment it is made, are lost while the compositor makes it
// the seat's: the entry would get a bare "v" or nothing.
TEST_F(SwayPasteTest, AKeyboardJustMadeLosesNoKey) {
  const std::filesystem::path out = session_->runtime_dir() / "entry.out";
  open_entry(out);
  ASSERT_EQ(run_command({"wl-copy", "copied before"}, 10s).exit_code, 0);

  auto paste = platform::VirtualKeyboardPaste::open(platform::desktop_session());
  ASSERT_TRUE(paste.ok()) << paste.error();
  EXPECT_EQ((*paste)->send_keys(platform::PasteKeys::ControlV), platform::PasteKeysOutcome::Sent);

  EXPECT_TRUE(wait_for_line(out, "TEXT copied before"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(file_lines(out).back(), "TEXT copied before");
}

// An X11 client's copy reaches Wayland applications only while an X11 window is active: a text
// set on the X side would paste the stale one into the native entry.
TEST_F(SwayPasteTest, AnX11CopyBeforeLeavesNoStaleClipboard) {
  const std::filesystem::path out = session_->runtime_dir() / "entry.out";
  session_->start_client({"xterm"}, session_->runtime_dir() / "xterm.log");
  ASSERT_TRUE(session_->wait_for_focus("XTerm"));
  auto copied = session_->run_client({"xclip", "-i", "-selection", "clipboard"}, "stale X words");
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  open_entry(out);

  EXPECT_EQ(conversation::paste_text("fresh words"), std::nullopt);

  EXPECT_TRUE(wait_for_line(out, "TEXT fresh words"));
  EXPECT_EQ(clipboard_now(), "fresh words");
}

TEST_F(SwayPasteTest, TheSelectedTextIsReadAndALentSelectionGivenBack) {
  auto selected = run_command({"wl-copy", "--primary", "ls -la /tmp"}, 10s);
  ASSERT_EQ(selected.exit_code, 0) << selected.err;
  auto read = conversation::read_selected_text(2s);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "ls -la /tmp");

  // Into xterm the paste goes by Shift+Insert and the primary selection, lent for it.
  const std::filesystem::path typed = session_->runtime_dir() / "xterm.typed";
  session_->start_client({"xterm", "-e", "sh", "-c", cat_into(typed)},
                         session_->runtime_dir() / "xterm.log");
  ASSERT_TRUE(session_->wait_for_focus("XTerm"));
  EXPECT_EQ(conversation::paste_text("dictated words"), std::nullopt);
  EXPECT_EQ(wait_for_file_text(typed, "dictated words"), "dictated words");
  std::string now = "dictated words";
  for (auto deadline = std::chrono::steady_clock::now() + 1s;
       now == "dictated words" && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    auto again = conversation::read_selected_text(2s);
    ASSERT_TRUE(again.ok()) << again.error();
    now = *again;
  }
  EXPECT_EQ(now, "");
  EXPECT_EQ(clipboard_now(), "dictated words");
}

}  // namespace
}  // namespace dravik::testing
