/*
 * Turns command-line words into a ShortcutTrigger and a trigger back into such words, both using
 * the order option, shortcut, state. Parsing checks only the words; handle_shortcut_trigger later
 * looks up a named shortcut's keys in the state.
 */
#include "shell/shortcut_trigger.h"

#include "shell/shortcut_fields.h"

namespace dravik {

std::optional<Result<ShortcutTrigger>> parse_shortcut_trigger(
    const std::vector<std::string>& arguments) {
  // An empty optional means the arguments are no trigger at all; a malformed trigger instead gives
  // an optional holding an error.
  if (arguments.empty() || arguments.front() != kTriggerOption) return std::nullopt;
  auto fail = [](std::string why) -> std::optional<Result<ShortcutTrigger>> {
    return Result<ShortcutTrigger>(make_error(
        "usage: dravik --shortcut <shortcut> press|release|tap, the shortcut one of recording, "
        "close, personas, screenshot, copy_text, toggle_minimized, switch_language or a "
        "combination such as CONTROL+SPACE: " +
        why));
  };
  if (arguments.size() != 3) return fail("two words must follow --shortcut");
  ShortcutTrigger trigger;
  const std::string& name = arguments[1];
  bool named = false;
  // Field names are compared exactly and before any parsing, so "close" stays a name, while
  // "CONTROL+SPACE" matches none and goes to parse_accelerator.
  for (const ShortcutField& field : kShortcutFields) named = named || field.name == name;
  if (named) {
    trigger.shortcut = name;
  } else {
    Result<platform::Shortcut> combination = platform::parse_accelerator(name);
    if (!combination) return fail(combination.error());
    trigger.shortcut = *combination;
  }
  const std::string& state = arguments[2];
  if (state == "press") {
    trigger.state = TriggerState::Press;
  } else if (state == "release") {
    trigger.state = TriggerState::Release;
  } else if (state == "tap") {
    trigger.state = TriggerState::Tap;
  } else {
    return fail("unknown state " + state);
  }
  return Result<ShortcutTrigger>(std::move(trigger));
}

std::vector<std::string> trigger_arguments(const ShortcutTrigger& trigger) {
  // The variant's held type decides the word: a name goes out unchanged, a combination as
  // describe_shortcut's text.
  std::string shortcut = std::holds_alternative<std::string>(trigger.shortcut)
                             ? std::get<std::string>(trigger.shortcut)
                             : platform::describe_shortcut(std::get<1>(trigger.shortcut));
  std::string state;
  switch (trigger.state) {
    case TriggerState::Press:
      state = "press";
      break;
    case TriggerState::Release:
      state = "release";
      break;
    case TriggerState::Tap:
      state = "tap";
      break;
  }
  return {std::string(kTriggerOption), std::move(shortcut), std::move(state)};
}

}  // namespace dravik
