#pragma once

// The shortcut trigger command's arguments (`dravik --shortcut recording press`): read by the
// launcher before it hands them over, and by the running Dravik that acts on them.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/global_keys.h"

namespace dravik {

// What the trigger command (`dravik --shortcut recording press`) tells the running Dravik,
// for desktops whose own shortcut facility runs a command: a press, a release, or a tap (a
// press and its release at once, where the desktop runs a command on the press alone).
enum class TriggerState { Press, Release, Tap };

// The shortcut is one of the seven by its name (the person binds that), or a combination in
// the accelerator spelling (CONTROL+SPACE: the compositor binds each combination once, which
// then acts for every shortcut that has it, as a key grab does).
struct ShortcutTrigger {
  std::variant<std::string, platform::Shortcut> shortcut;
  TriggerState state = TriggerState::Press;
};

inline constexpr std::string_view kTriggerOption = "--shortcut";

// The launch's arguments as a trigger: none when they do not begin with "--shortcut"; an error
// unless exactly a known shortcut name or a readable combination follows, then "press",
// "release" or "tap".
std::optional<Result<ShortcutTrigger>> parse_shortcut_trigger(
    const std::vector<std::string>& arguments);

// The arguments that make the trigger, as parse_shortcut_trigger reads them.
std::vector<std::string> trigger_arguments(const ShortcutTrigger& trigger);

}  // namespace dravik
