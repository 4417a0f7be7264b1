#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_keys.h"

namespace dravik::platform {

enum class GrabCallKind { Register, Unregister };

struct GrabCall {
  GrabCallKind kind = GrabCallKind::Register;
  Shortcut shortcut;

  bool operator==(const GrabCall&) const = default;
};

// Grabs nothing: records every call, and keeps the registered set as the X11 layer does, so
// that tests can check what a caller asked for and what it ends up holding.
class FakeGlobalKeys final : public GlobalKeys {
 public:
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  Result<KeyModifiers> held_modifiers() override;
  bool sees_modifier_held_alone() const override { return true; }
  bool quick_to_change() const override { return true; }

  // Every register and unregister call so far, in order, refused and failed ones included.
  std::vector<GrabCall> calls() const;
  void clear_calls();
  // What is registered now, in the order of registration.
  std::vector<Shortcut> registered() const;

  // Later registrations of `shortcut` are refused, as if another program held it.
  void take_by_other_program(const Shortcut& shortcut);
  // Later unregistrations fail with `error` (and change nothing) until it is reset to nullopt.
  void set_unregister_error(std::optional<std::string> error);
  void set_held_modifiers(KeyModifiers held);

 private:
  mutable std::mutex mutex_;
  std::vector<GrabCall> calls_;
  std::vector<Shortcut> registered_;
  std::vector<Shortcut> taken_;
  std::optional<std::string> unregister_error_;
  KeyModifiers held_;
};

}  // namespace dravik::platform
