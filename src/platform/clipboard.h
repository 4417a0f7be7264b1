#pragma once

// The system clipboard as Dravik uses it: it owns the clipboard with a text and keeps serving
// it, and reads what is selected on the screen. One backend per kind of desktop (the X
// selections, the wlroots data-control protocol), chosen once at start (desktop_backends.h).

#include <chrono>
#include <string>

#include "base/result.h"

namespace dravik::platform {

// Where a text goes: the clipboard, or for a paste by Shift+Insert also the primary selection,
// which is what terminals insert on those keys. The primary selection is lent to that one
// paste: given back (no owner) once the paste has read it (two seconds later where a compositor
// passes it on to its own applications), or two seconds later when nothing did, so that what
// counts as selected afterwards is the person's.
enum class TextSelections { Clipboard, ClipboardAndPrimary };

// No call waits on the GTK loop, and none takes a lock of the application's, so a caller may
// hold one. Thread-safe.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Puts `text` on the clipboard (and the primary selection when asked) and returns once the
  // system has made Dravik its owner, so a paste sent right after gets it. Fails when another
  // program keeps the selection or the system does not confirm in time.
  virtual Status set_text(std::string text,
                          TextSelections selections = TextSelections::Clipboard) = 0;

  // The text of the primary selection (what is selected somewhere on the screen), read without
  // sending any key: empty when nothing is selected or its owner has no text for it; an error
  // when the owner does not answer within `timeout`.
  virtual Result<std::string> read_selected(std::chrono::milliseconds timeout) = 0;

  // At exit: a running clipboard manager takes a copy of what Dravik owns, so it outlives the
  // process; returns at once where there is none.
  virtual Status hand_to_manager(std::chrono::milliseconds timeout) = 0;
};

}  // namespace dravik::platform
