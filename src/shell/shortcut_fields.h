#pragma once

// The seven shortcuts by name, with their key lists in `Shortcuts`.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "records/shortcuts.h"

namespace dravik {

// One of the seven shortcuts: its field name and its key list in `Shortcuts`.
struct ShortcutField {
  std::string_view name;
  std::vector<std::string> Shortcuts::*keys;
};

// The seven in the order of `Shortcuts`.
inline constexpr std::array<ShortcutField, 7> kShortcutFields{{
    {"recording", &Shortcuts::recording},
    {"close", &Shortcuts::close},
    {"personas", &Shortcuts::personas},
    {"screenshot", &Shortcuts::screenshot},
    {"copy_text", &Shortcuts::copy_text},
    {"toggle_minimized", &Shortcuts::toggle_minimized},
    {"switch_language", &Shortcuts::switch_language},
}};

}  // namespace dravik
