#pragma once

// The clipboard on X11: the CLIPBOARD selection that Dravik owns and keeps serving, and the
// PRIMARY selection read as the text selected in the focused application.

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/clipboard.h"

namespace dravik::platform {

// Whether a Wayland compositor carries the X selections over to its own applications, as mutter
// does. There an application's read of a selection goes on after Dravik answered it, through the
// compositor, and a new owner, even none, makes the application drop it.
enum class SelectionRelay { Absent, Compositor };

// A thread of its own, on an X connection of its own, answers every request for the text
// Dravik put there (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING and its aliases; texts larger
// than one request by INCR), until another program takes the clipboard or the object is
// destroyed.
class X11Clipboard final : public Clipboard {
 public:
  // Connects to `display` (empty: $DISPLAY) and starts the thread.
  static Result<std::unique_ptr<X11Clipboard>> open(const std::string& display = {},
                                                    SelectionRelay relay = SelectionRelay::Absent);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Confirmed by the X server within two seconds, or an error.
  Status set_text(std::string text, TextSelections selections = TextSelections::Clipboard) override;

  // While Dravik owns PRIMARY, its own text.
  Result<std::string> read_selected(std::chrono::milliseconds timeout) override;

  // ICCCM SAVE_TARGETS: serves the manager's requests until it confirms or `timeout` passes.
  // Without a manager, or when Dravik owns nothing, it returns at once.
  Status hand_to_manager(std::chrono::milliseconds timeout) override;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::platform
