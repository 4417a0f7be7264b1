#pragma once

// Text leaving Dravik through X11: the CLIPBOARD selection that Dravik owns and keeps serving,
// the PRIMARY selection read as the text selected in the focused application, and the paste
// keys the focused application understands typed into it by XTest.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravik::platform {

// Dravik's side of the CLIPBOARD. A thread of its own, on an X connection of its own, answers
// every request for the text Dravik put there (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING and
// its aliases; texts larger than one request by INCR), until another program takes the
// clipboard or the object is destroyed. No call waits on the GTK loop, and the thread takes no
// lock of the application's, so a caller may hold one.
// Where a text goes: the clipboard, or for a paste by Shift+Insert also PRIMARY, which is what
// terminals insert on those keys. PRIMARY is lent to that one paste: given back (no owner) once
// the paste has read it, or two seconds later when nothing did.
enum class TextSelections { Clipboard, ClipboardAndPrimary };

class X11Clipboard {
 public:
  // Connects to `display` (empty: $DISPLAY) and starts the thread.
  static Result<std::unique_ptr<X11Clipboard>> open(const std::string& display = {});
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Puts `text` on the clipboard (and PRIMARY when asked) and returns once the X server has made
  // Dravik its owner, so a paste sent right after asks Dravik for it. Fails when another program
  // keeps the selection or the server does not confirm within `timeout`.
  Status set_text(std::string text, TextSelections selections = TextSelections::Clipboard,
                  std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // The text of the PRIMARY selection (what is selected somewhere on the screen), read without
  // sending any key: empty when nothing is selected or its owner has no text for it; an error
  // when the owner does not answer within `timeout`. While Dravik owns it, its own text.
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

// The keys that paste. Terminals keep Ctrl+V for the program they run and paste on
// Ctrl+Shift+V; xterm and its kin have no such key and insert PRIMARY on Shift+Insert.
enum class PasteKeys { ControlV, ControlShiftV, ShiftInsert };

// The keys for a window of that WM_CLASS (instance and class names, in any letter case).
PasteKeys paste_keys_for_window_class(std::string_view instance, std::string_view window_class);

// The keys for the window that has the keyboard focus, or, while the focus follows the pointer,
// the one under the pointer; Ctrl+V when the window cannot be told (empty display: $DISPLAY).
PasteKeys paste_keys_for_focus(const std::string& display = {});

// The keys, modifiers first and released last, into whatever has the keyboard focus, through
// XTest (empty display: $DISPLAY); returns once the server has them.
PasteKeysOutcome send_paste_keys(PasteKeys keys, const std::string& display = {});

}  // namespace dravik::platform
