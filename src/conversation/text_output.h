#pragma once

// Text leaving Dravik: the clipboard, and the simulated paste keys of the focused application,
// each through the backend the desktop calls for (platform/desktop_backends.h).

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "state/processor.h"

namespace dravik::conversation {

// Told once per run where the desktop lets no program send keys to another's windows.
inline constexpr const char* kNoPasteRoute =
    "This desktop lets no program paste. The text is on the clipboard: paste it with Ctrl+V.";

// Told while the desktop has not yet let Dravik send keys.
inline constexpr const char* kPastePermissionPending =
    "Dravik may not paste yet: allow it in the desktop's question about remote control. The text "
    "is on the clipboard: paste it with Ctrl+V.";

enum class PasteError {
  InputError,       // the key events were refused
  ConnectionError,  // no keyboard simulator (no display, or it offers none)
  ClipboardError,   // the text could not be put on the clipboard
  NoRoute,          // the desktop lets no program send keys: the text waits on the clipboard
  NotAllowedYet,    // the desktop still asks the person, or is asking again: likewise
};

// Puts the text on the system clipboard, where Dravik keeps serving it; returns once it is
// there. Any thread; the clipboard's lock comes after the state lock.
Status copy_to_clipboard(const std::string& text);

// The clipboard, then the keys that paste into the focused application (Ctrl+V, or a
// terminal's own); on the main thread.
std::optional<PasteError> paste_text(const std::string& text);

// The paste as the pipeline runs it, with the done cue, or the permission error.
void paste_result_text(std::string text);

// Where the desktop asks the person before a program may send keys (the RemoteDesktop portal),
// asks now, on a thread of its own: at start no window of Dravik's covers the desktop's dialog,
// and the main loop never waits for the answer. Elsewhere it does nothing.
void ask_paste_permission_ahead();

// Hands the paste to the main thread and returns at once; it runs once the modifier keys the
// shortcut layer reports are up (three seconds at most).
void run_paste_on_main_thread(const std::string& text, AppHandle& app);

// The text selected on the screen (the primary selection), read without a key press; waits at
// most `timeout` for its owner.
Result<std::string> read_selected_text(std::chrono::milliseconds timeout);

// At exit: a running clipboard manager takes what Dravik put on the clipboard, so it outlives
// the process.
void hand_clipboard_to_manager();

}  // namespace dravik::conversation
