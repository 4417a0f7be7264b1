/*
 * Stands in for the global key layer with lists in memory, so that a test can set refusals, errors
 * and held modifiers and then read back what was asked and what is held. One mutex guards all of
 * it, and the readers return copies.
 */
#include "support/fake_global_keys.h"

#include <algorithm>

namespace dravik::platform {

Status FakeGlobalKeys::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Logged before the refusal check, so that refused attempts show in the calls as well.
  calls_.push_back({GrabCallKind::Register, shortcut});
  if (std::ranges::find(taken_, shortcut) != taken_.end()) {
    return make_error("Global shortcut " + describe_shortcut(shortcut) +
                      " is taken by another program");
  }
  // Registering a held shortcut again succeeds and keeps a single entry, so one unregister removes
  // it.
  if (std::ranges::find(registered_, shortcut) == registered_.end()) {
    registered_.push_back(shortcut);
  }
  return Ok{};
}

Status FakeGlobalKeys::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  calls_.push_back({GrabCallKind::Unregister, shortcut});
  if (unregister_error_) return make_error(*unregister_error_);
  // Erasing a shortcut that is not registered changes nothing and still succeeds.
  std::erase(registered_, shortcut);
  return Ok{};
}

Result<KeyModifiers> FakeGlobalKeys::held_modifiers() {
  std::lock_guard lock(mutex_);
  return held_;
}

std::vector<GrabCall> FakeGlobalKeys::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeGlobalKeys::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<Shortcut> FakeGlobalKeys::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

void FakeGlobalKeys::take_by_other_program(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  taken_.push_back(shortcut);
}

void FakeGlobalKeys::set_unregister_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  unregister_error_ = std::move(error);
}

void FakeGlobalKeys::set_held_modifiers(KeyModifiers held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

}  // namespace dravik::platform
