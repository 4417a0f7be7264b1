#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dravik::platform {

// The modifiers of a global shortcut. CapsLock and NumLock never take part: a shortcut acts
// whichever of them is on.
struct KeyModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;

  bool operator==(const KeyModifiers&) const = default;
};

// A global shortcut as the grab layer knows it: modifiers and one main key, the key named by
// its X keysym (the unshifted symbol: `s` for S, `1` for Digit1).
struct Shortcut {
  KeyModifiers modifiers;
  std::uint32_t keysym = 0;

  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// When a key event happened, on the keyboard's own clock: the X server's milliseconds, which
// wrap after 49.7 days. How long a key was held is measured between two of these rather than by
// the wall clock, so that a loaded machine, slow to deliver, cannot turn a tap into a hold.
struct KeyTime {
  std::uint32_t ms = 0;

  bool operator==(const KeyTime&) const = default;
};

// The time from `earlier` to `later`, across a wrap of the clock.
inline std::chrono::milliseconds elapsed(KeyTime earlier, KeyTime later) {
  return std::chrono::milliseconds(static_cast<std::uint32_t>(later.ms - earlier.ms));
}

// The accelerator text of a key list: the names joined with "+", upper-cased, and every
// "META" replaced by "SUPER" (Control, Space gives CONTROL+SPACE; an empty list gives "").
std::string accelerator_text(const std::vector<std::string>& keys);

// Reads an accelerator text, letter case ignored: modifier names (CONTROL or CTRL, ALT, SHIFT,
// SUPER) and then exactly one main key, separated by "+". Main keys are the key codes the
// settings pages record (KEYA, DIGIT1, F5, SPACE, ESCAPE, ENTER, ARROWUP, NUMPAD0, ...) and the
// bare letters and digits. An empty text, an unknown name, a second main key or a modifier after
// the main key is an error.
Result<Shortcut> parse_accelerator(std::string_view text);

// The shortcut's text in one canonical spelling (CONTROL+SHIFT+S), for log lines.
std::string describe_shortcut(const Shortcut& shortcut);

// Receives every press and release of a registered shortcut, with the moment it happened.
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState, KeyTime)>;

// Told, on the thread of the grab layer's own, when the desktop turns out not to give a
// registered shortcut its keys (another program holds them): the layers whose registrations are
// answered later than the call that made them. The reason is in words for the person.
using ShortcutRefusedHandler = std::function<void(const Shortcut&, const std::string& reason)>;

// System-wide key grabs. Registrations form a set: registering a shortcut that is registered
// already, or unregistering one that is not (for example one that was refused), succeeds and
// changes nothing. Thread-safe.
class GlobalKeys {
 public:
  virtual ~GlobalKeys() = default;

  // Fails when the combination cannot be had (another program holds it, or the keyboard has
  // no such key); the shortcut is then not registered.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;

  // Which modifier keys are held down at this moment (either Control key gives `control`).
  virtual Result<KeyModifiers> held_modifiers() = 0;

  // Whether held_modifiers() sees a modifier that stays held after the rest of a shortcut was
  // let go: the layer reads the keyboard itself, rather than knowing only which of its own
  // shortcuts are down.
  virtual bool sees_modifier_held_alone() const = 0;

  // Whether a registration may come and go with every dictation: a change is quick and local
  // (an X11 grab, a compositor's own binding), rather than a slow rebinding of the whole set
  // that the desktop shows in its settings (the GlobalShortcuts portal).
  virtual bool quick_to_change() const = 0;
};

}  // namespace dravik::platform
