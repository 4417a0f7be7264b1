#pragma once

// Text leaving Dravik through X11: the CLIPBOARD selection that Dravik owns and keeps serving,
// the PRIMARY selection read as the text selected in the focused application, and Ctrl+V
// typed into it by XTest.

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace dravik::platform {

// Dravik's side of the CLIPBOARD. A thread of its own, on an X connection of its own, answers
// every request for the text Dravik put there (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING and
// its aliases; texts larger than one request by INCR), until another program takes the
// clipboard or the object is destroyed. No call waits on the GTK loop, and the thread takes no
// lock of the application's, so a caller may hold one.
class X11Clipboard {
 public:
  // Connects to `display` (empty: $DISPLAY) and starts the thread.
  static Result<std::unique_ptr<X11Clipboard>> open(const std::string& display = {});
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Puts `text` on the clipboard and returns once the X server has made Dravik its owner, so a
  // paste sent right after asks Dravik for it. Fails when another program keeps the clipboard
  // or the server does not confirm within `timeout`.
  Status set_text(std::string text, std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // The text of the PRIMARY selection (what is selected somewhere on the screen), read without
  // sending any key: empty when nothing is selected or its owner has no text for it; an error
  // when the owner does not answer within `timeout`.
  Result<std::string> read_primary(std::chrono::milliseconds timeout);

  // Asks a running clipboard manager to take a copy of what Dravik owns (ICCCM SAVE_TARGETS)
  // and serves its requests until it confirms or `timeout` passes. Without a manager, or when
  // Dravik owns nothing, it returns at once.
  Status hand_to_manager(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

enum class PasteKeysOutcome {
  Sent,
  NoConnection,  // no X connection, or the server lacks XTest
  Refused,       // a key event could not be sent
};

// Control down, v down, v up, Control up into whatever has the keyboard focus, through XTest on a
// connection made for this call (empty display: $DISPLAY); returns once the server has them.
PasteKeysOutcome send_paste_keys(const std::string& display = {});

}  // namespace dravik::platform
