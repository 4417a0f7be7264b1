#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace dravik::testing {

struct FocusedXClientOptions {
  // Like a terminal: Ctrl+C ends the client (its window goes away).
  bool dies_on_ctrl_c = false;
  // The text the client holds as the PRIMARY selection ("selected" in it); none when empty.
  std::string selected_text;
  // Clear: holds the selection but never answers a request for it, like a hung application.
  bool answers_selection_requests = true;
};

// A small X application of the test's own on $DISPLAY, on a thread and connection of its own:
// a window that takes the keyboard focus and records what it receives. On Ctrl+V it asks the
// CLIPBOARD's owner for UTF8_STRING, as an editor does, and records the text (INCR included);
// on Shift+Insert it reads PRIMARY the same way, as xterm does.
class FocusedXClient {
 public:
  explicit FocusedXClient(FocusedXClientOptions options = {});
  ~FocusedXClient();
  FocusedXClient(const FocusedXClient&) = delete;
  FocusedXClient& operator=(const FocusedXClient&) = delete;

  // Whether the window is mapped, focused and (when asked) owns PRIMARY; waits up to 10 s.
  bool ready();
  // The texts pasted so far, once there are at least `count` (or the time is up).
  std::vector<std::string> wait_for_pastes(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<std::string> pastes();
  // "ctrl+v", "ctrl+c", "v", ...: every key press the client saw, in order.
  std::vector<std::string> key_presses();
  bool alive();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A clipboard manager of the test's own: owns CLIPBOARD_MANAGER and, when asked to SAVE_TARGETS,
// copies the CLIPBOARD's UTF8_STRING and becomes the clipboard's owner, as real managers do.
class FakeClipboardManager {
 public:
  FakeClipboardManager();
  ~FakeClipboardManager();
  bool ready();
  // The text it took over, once it has one (or the time is up).
  std::string wait_for_saved(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::testing
