#pragma once

// The user's global shortcuts.

#include <string>
#include <vector>

namespace dravik {

// Each member lists the key names of one shortcut in the order the shortcut
// names them; the lists are carried as given, empty or odd names included.
struct Shortcuts {
  std::vector<std::string> recording;
  std::vector<std::string> close;
  std::vector<std::string> personas;
  std::vector<std::string> screenshot;
  std::vector<std::string> copy_text;
  std::vector<std::string> toggle_minimized;
  std::vector<std::string> switch_language;

  friend bool operator==(const Shortcuts&, const Shortcuts&) = default;
};

// The factory set: the initial state, `default_shortcuts`, and what a one-key
// persona shortcut is replaced with.
Shortcuts build_default_shortcuts();

// "Control", "Shift", "L": what a stored or received set without
// `switch_language` takes.
std::vector<std::string> default_switch_language_shortcut();

}  // namespace dravik
