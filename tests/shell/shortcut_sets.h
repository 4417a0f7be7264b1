#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/global_keys.h"
#include "records/shortcuts.h"

namespace dravik::testing {

using ShortcutKeys = std::vector<std::string>;

// The factory set with some lists replaced.
Shortcuts factory_with(std::vector<std::pair<ShortcutKeys Shortcuts::*, ShortcutKeys>> changes);

// An accelerator text ("CONTROL+SPACE") as a shortcut; the current test fails when it does
// not parse.
platform::Shortcut parse_shortcut(const std::string& text);

}  // namespace dravik::testing
