#pragma once

// The simulated paste: the keys that paste, sent to the application that has the keyboard
// focus. One backend per kind of desktop (XTest, the wlroots virtual keyboard), chosen once at
// start (desktop_backends.h).

#include <string_view>

namespace dravik::platform {

// The keys that paste. Terminals keep Ctrl+V for the program they run and paste on
// Ctrl+Shift+V; xterm and its kin have no such key and insert the primary selection on
// Shift+Insert, which also pastes the clipboard in GTK and Qt applications: the keys for an
// application that cannot be told, with the text in both selections.
enum class PasteKeys { ControlV, ControlShiftV, ShiftInsert };

enum class PasteKeysOutcome {
  Sent,
  NoConnection,  // no connection to the display, or it lacks the facility
  Refused,       // a key event could not be sent
};

// The keys for an application known by these names (an X window's instance and class, a
// Wayland app id), in any letter case; Ctrl+V for any that is not a terminal.
PasteKeys paste_keys_for_application(std::string_view instance, std::string_view window_class);

std::string_view describe_paste_keys(PasteKeys keys);

// Thread-safe; the calls return once the display has the keys.
class Paste {
 public:
  virtual ~Paste() = default;

  // The keys for the application that has the keyboard focus.
  virtual PasteKeys keys_for_focus() = 0;

  // The keys, modifiers first and released last, into whatever has the keyboard focus.
  virtual PasteKeysOutcome send_keys(PasteKeys keys) = 0;
};

}  // namespace dravik::platform
