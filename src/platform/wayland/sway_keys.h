#pragma once

// Global shortcuts on sway: sway's own key bindings, set over its IPC. Each registered
// combination gets two, a press binding without repeats and a release binding, which run the
// trigger command; the trigger hands the key to the running Dravik through its
// single-instance socket. The bindings are removed when the layer ends.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/global_keys.h"

namespace dravik::platform {

struct SwayGlobalKeysOptions {
  std::string socket_path;  // $SWAYSOCK
  // The program sway runs for a key, with "--shortcut <combination> press" (or "release")
  // after it: Dravik's own executable.
  std::string trigger_program;
  // Called through `dispatch` with a combination the person's sway configuration binds
  // already: Dravik leaves it to that binding.
  ShortcutRefusedHandler on_refused;
  std::function<void(std::function<void()>)> dispatch;
};

class SwayGlobalKeys final : public GlobalKeys {
 public:
  // Fails when sway does not answer at `socket_path`, or when the trigger program's path holds
  // a character outside letters, digits and "/._+-" (sway runs the command through a shell).
  static Result<std::unique_ptr<SwayGlobalKeys>> create(SwayGlobalKeysOptions options);
  // Removes every binding the layer set.
  ~SwayGlobalKeys() override;
  SwayGlobalKeys(const SwayGlobalKeys&) = delete;
  SwayGlobalKeys& operator=(const SwayGlobalKeys&) = delete;

  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  // sway tells no key state: nothing is held.
  Result<KeyModifiers> held_modifiers() override { return KeyModifiers{}; }
  bool sees_modifier_held_alone() const override { return false; }
  bool quick_to_change() const override { return true; }

 private:
  explicit SwayGlobalKeys(SwayGlobalKeysOptions options);
  Status run_command(const std::string& command);

  SwayGlobalKeysOptions options_;
  std::mutex mutex_;
  std::vector<Shortcut> bound_;
};

// sway's spelling of a combination: "Ctrl+Alt+space" (modifiers Ctrl, Alt, Shift, Mod4, then
// the key's keysym name).
std::string sway_combination(const Shortcut& shortcut);

// The combinations that the default mode of a sway configuration's text binds with bindsym,
// its `set` variables put in; those it cannot read are left out.
std::vector<Shortcut> configured_combinations(const std::string& config);

}  // namespace dravik::platform
