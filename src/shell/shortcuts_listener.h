#pragma once

// The listener "shortcuts": keeps the global-shortcut grabs in line with the
// state's shortcuts after every event, and records the time of every press of
// the recording shortcut.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/global_keys.h"
#include "records/events.h"
#include "shell/shortcut_fields.h"
#include "state/app_state.h"
#include "state/processor.h"

namespace dravik {

// What one shortcut last handed to the grab layer.
struct KeybindEntry {
  std::string accelerator;
  // The parsed combination; none when the text could not be read, so that the
  // same text is not read (and logged) again on every pass.
  std::optional<platform::Shortcut> shortcut;
};

// One entry per shortcut, in the order of `Shortcuts`; all start empty.
struct KeybindProcessor {
  std::array<std::optional<KeybindEntry>, kShortcutFields.size()> entries;
};

// Update routines: the state's `shortcuts`, and its `utils`, become the given value.
void set_shortcuts(Shortcuts shortcuts);
void reset_recording_shortcut_timer(Utils utils);

// Whether the close shortcut is held: only while the recorder is shown and a dictation or an
// answer is under way. Its factory key is a lone Escape, which every other program needs: held
// always, Esc would reach no editor, dialog or menu on the desktop.
enum class CloseGrab { Held, Released };
CloseGrab close_grab_for(const AppStateContext& state);

// One pass over the shortcuts in the order recording, toggle_minimized,
// personas, close, screenshot, copy_text, switch_language: a shortcut whose text
// changed has its old combination released (unless another shortcut still uses
// it) and its new one grabbed; the close shortcut is grabbed or released as
// `close` says. A text that cannot be read is logged and skipped;
// a refused grab is logged and not tried again until the text changes. A failed
// release ends the pass with its error and is tried again on the next one.
Status register_global_shortcuts(KeybindProcessor& processor, const Shortcuts& shortcuts,
                                 CloseGrab close, platform::GlobalKeys& keys);

// Tells the person that the desktop gave a registered shortcut no keys (`reason` in words):
// an error in the state naming which of their shortcuts it is, and a log line. Nothing when
// none of their shortcuts is that combination any more. Any thread.
void report_refused_shortcut(const platform::Shortcut& shortcut, const std::string& reason);

// The listener: the timer reset sets the press time; every other event runs a
// pass, after applying the new set of a `ShortcutUpdate`. It comes after the
// recorder's and the conversation's listeners, so each pass sees what the event
// did to the recorder and the dictation, and the close shortcut follows at once.
Status handle_shortcuts_event(const Event& event, AppHandle& app);

// Adds the listener "shortcuts" and registers the state's shortcuts with `keys`,
// which must outlive the process's events. Never fails: a failed first pass is
// left for the next event.
Status start_global_shortcuts(AppHandle& app, platform::GlobalKeys& keys);

}  // namespace dravik
