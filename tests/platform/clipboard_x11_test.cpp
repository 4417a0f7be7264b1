// The X11 clipboard owner, the PRIMARY reader and the XTest paste on the shared Xvfb display,
// against an X client of the test's own that has the focus, xclip, and a clipboard manager of
// the test's own.

#include <gtest/gtest.h>

#include <thread>

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_paste.h"
#include "support/focused_x_client.h"
#include "support/process.h"
#include "support/tools.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dravik::platform {
namespace {

using dravik::testing::FakeClipboardManager;
using dravik::testing::FocusedXClient;
using dravik::testing::FocusedXClientOptions;
using dravik::testing::run_command;
using namespace std::chrono_literals;

class ClipboardX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dravik::testing::XvfbServer::shared().display().empty()) GTEST_SKIP();
    auto opened = X11Clipboard::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    clipboard = std::move(*opened);
    auto keys = X11Paste::open();
    ASSERT_TRUE(keys.ok()) << keys.error();
    paste = std::move(*keys);
  }

  // What another program reads from the CLIPBOARD right now.
  static std::string xclip_read(const std::string& target = "UTF8_STRING") {
    auto result = run_command({"xclip", "-o", "-selection", "clipboard", "-t", target}, 20s);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  std::unique_ptr<X11Clipboard> clipboard;
  std::unique_ptr<X11Paste> paste;
};

TEST_F(ClipboardX11Test, PastedTextArrivesAndStaysOnTheClipboard) {
  if (!dravik::testing::require_tool("xclip", "xclip")) return;
  FocusedXClient client;
  ASSERT_TRUE(client.ready());

  ASSERT_TRUE(clipboard->set_text("Grüße aus Dravik").ok());
  ASSERT_EQ(paste->send_keys(PasteKeys::ControlV), PasteKeysOutcome::Sent);
  EXPECT_EQ(client.wait_for_pastes(1), std::vector<std::string>{"Grüße aus Dravik"});

  // The owner keeps answering after the paste: another program and a second paste get it too.
  EXPECT_EQ(xclip_read(), "Grüße aus Dravik");
  ASSERT_EQ(paste->send_keys(PasteKeys::ControlV), PasteKeysOutcome::Sent);
  EXPECT_EQ(client.wait_for_pastes(2),
            (std::vector<std::string>{"Grüße aus Dravik", "Grüße aus Dravik"}));
  EXPECT_EQ(client.key_presses(),
            (std::vector<std::string>{"Control_L", "ctrl+v", "Control_L", "ctrl+v"}));

  std::string targets = xclip_read("TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "MULTIPLE"}) {
    EXPECT_NE(targets.find(target), std::string::npos) << target << " missing in " << targets;
  }
}

TEST_F(ClipboardX11Test, LargeTextArrivesWholeByIncr) {
  if (!dravik::testing::require_tool("xclip", "xclip")) return;
  std::string text;
  for (int i = 0; text.size() < 1024 * 1024; ++i) text += "line " + std::to_string(i) + " äöü\n";
  FocusedXClient client;
  ASSERT_TRUE(client.ready());

  ASSERT_TRUE(clipboard->set_text(text).ok());
  ASSERT_EQ(paste->send_keys(PasteKeys::ControlV), PasteKeysOutcome::Sent);
  auto pastes = client.wait_for_pastes(1);
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].size(), text.size());
  EXPECT_TRUE(pastes[0] == text);
  EXPECT_TRUE(xclip_read() == text);
}

TEST_F(ClipboardX11Test, NewTextReplacesTheOldAndAnotherOwnerTakesOver) {
  if (!dravik::testing::require_tool("xclip", "xclip")) return;
  ASSERT_TRUE(clipboard->set_text("first").ok());
  ASSERT_TRUE(clipboard->set_text("second").ok());
  EXPECT_EQ(xclip_read(), "second");

  auto taken = run_command({"xclip", "-i", "-selection", "clipboard"}, 10s, "from xclip");
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_EQ(xclip_read(), "from xclip");
  // Dravik can take it back.
  ASSERT_TRUE(clipboard->set_text("third").ok());
  EXPECT_EQ(xclip_read(), "third");
}

// An editor's request stamped with a time of its own, as a Ctrl+V's key press stamps it.
class StampedRequestor {
 public:
  StampedRequestor() : display_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, CopyFromParent,
                            InputOnly, CopyFromParent, CWEventMask, &attributes);
  }
  ~StampedRequestor() { XCloseDisplay(display_); }

  // The X server's time now, from the PropertyNotify of an empty append.
  Time server_time() {
    XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do XWindowEvent(display_, window_, PropertyChangeMask, &event);
    while (event.xproperty.atom != XA_WM_NAME);
    return event.xproperty.time;
  }

  // The CLIPBOARD's UTF-8 text as asked for at `time`; none when the owner refuses.
  std::optional<std::string> read_at(Time time) {
    Atom property = XInternAtom(display_, "STAMPED", False);
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                      XInternAtom(display_, "UTF8_STRING", False), property, window_, time);
    XFlush(display_);
    XEvent event;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
      if (std::chrono::steady_clock::now() > deadline) return "(no answer)";
      std::this_thread::sleep_for(5ms);
    }
    if (event.xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property, 0, 1024, True, AnyPropertyType, &type, &format,
                       &items, &after, &data);
    std::string text(reinterpret_cast<char*>(data), items);
    XFree(data);
    return text;
  }

 private:
  Display* display_;
  Window window_;
};

TEST_F(ClipboardX11Test, ARequestFromBetweenTwoTextsIsAnsweredWithTheNewest) {
  if (!dravik::testing::require_tool("xclip", "xclip")) return;
  // The listener copies an answer again right after its paste: the paste's request may carry a
  // time from before the second copy, while the clipboard never stopped being ours.
  StampedRequestor editor;
  ASSERT_TRUE(clipboard->set_text("the answer").ok());
  const Time key_press = editor.server_time();
  std::this_thread::sleep_for(20ms);  // the server's clock moves on before the second copy
  ASSERT_TRUE(clipboard->set_text("the answer again").ok());
  EXPECT_EQ(editor.read_at(key_press), std::optional<std::string>("the answer again"));

  // A request from before the clipboard was ours at all is still refused.
  auto taken = run_command({"xclip", "-i", "-selection", "clipboard"}, 10s, "from xclip");
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  const Time before = editor.server_time();
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(clipboard->set_text("mine again").ok());
  EXPECT_EQ(editor.read_at(before), std::nullopt);
  EXPECT_EQ(editor.read_at(CurrentTime), std::optional<std::string>("mine again"));
}

TEST_F(ClipboardX11Test, SelectedTextIsReadWithoutSendingAKey) {
  FocusedXClient terminal({.dies_on_ctrl_c = true, .selected_text = "ls -la /tmp"});
  ASSERT_TRUE(terminal.ready());

  auto read = clipboard->read_selected(2s);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "ls -la /tmp");
  EXPECT_TRUE(terminal.alive());
  EXPECT_TRUE(terminal.key_presses().empty());
}

TEST_F(ClipboardX11Test, NothingSelectedReadsAsEmpty) {
  // A fresh owner releases PRIMARY once its window is gone.
  {
    FocusedXClient holder({.selected_text = "gone soon"});
    ASSERT_TRUE(holder.ready());
  }
  auto read = clipboard->read_selected(2s);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "");
}

// PRIMARY lent to a Shift+Insert paste comes back: "copy selected text" afterwards must not
// find Dravik's own dictation there.
TEST_F(ClipboardX11Test, PrimaryLentToAPasteIsGivenBack) {
  if (!dravik::testing::require_tool("xclip", "xclip")) return;
  struct Case {
    const char* name;
    bool paste;  // whether the terminal reads the selection at all
    std::chrono::milliseconds back_within;
  };
  // Once read, it comes back at once, well before the bound that covers a paste gone nowhere.
  for (const Case& c : {Case{"read by the paste", true, 500ms}, Case{"never read", false, 5s}}) {
    SCOPED_TRACE(c.name);
    FocusedXClient terminal;
    ASSERT_TRUE(terminal.ready());
    ASSERT_TRUE(clipboard->set_text("dictated words", TextSelections::ClipboardAndPrimary).ok());
    if (c.paste) {
      ASSERT_EQ(paste->send_keys(PasteKeys::ShiftInsert), PasteKeysOutcome::Sent);
      EXPECT_EQ(terminal.wait_for_pastes(1), std::vector<std::string>{"dictated words"});
    }
    std::string selected = "dictated words";
    for (auto deadline = std::chrono::steady_clock::now() + c.back_within;
         !selected.empty() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      auto read = clipboard->read_selected(2s);
      ASSERT_TRUE(read.ok()) << read.error();
      selected = *read;
    }
    EXPECT_EQ(selected, "");
    EXPECT_EQ(xclip_read(), "dictated words");
  }
}

TEST_F(ClipboardX11Test, TheClipboardManagerTakesTheTextAtExit) {
  if (!dravik::testing::require_tool("xclip", "xclip")) return;
  FakeClipboardManager manager;
  ASSERT_TRUE(manager.ready());
  ASSERT_TRUE(clipboard->set_text("keep me").ok());

  auto handed = clipboard->hand_to_manager(5s);
  ASSERT_TRUE(handed.ok()) << handed.error();
  EXPECT_EQ(manager.wait_for_saved(), "keep me");
  clipboard.reset();
  EXPECT_EQ(xclip_read(), "keep me");
}

TEST_F(ClipboardX11Test, WithoutAManagerTheHandOverReturnsAtOnce) {
  ASSERT_TRUE(clipboard->set_text("nobody takes this").ok());
  // Waiting for a manager that is not there would end in the time-out's error.
  EXPECT_TRUE(clipboard->hand_to_manager(1s).ok());
}

TEST(PasteKeysTest, WithoutADisplayThereIsNoPaste) { EXPECT_FALSE(X11Paste::open(":4711").ok()); }

}  // namespace
}  // namespace dravik::platform
