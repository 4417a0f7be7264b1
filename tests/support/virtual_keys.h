#pragma once

// The test's fingers on sway (and other wlroots compositors): one keyboard of the
// virtual-keyboard protocol with a "us" keymap, as a person's keyboard is the seat's. It is
// made once and given the moment a new keyboard needs to become the seat's: keys sent before
// that are lost.

#include <cstdint>
#include <memory>

namespace dravik::testing {

class VirtualKeys {
 public:
  // Connects to $WAYLAND_DISPLAY; ready() says whether the keyboard was made.
  VirtualKeys();
  ~VirtualKeys();
  VirtualKeys(const VirtualKeys&) = delete;
  VirtualKeys& operator=(const VirtualKeys&) = delete;

  bool ready() const;

  // Presses or releases the key of this evdev code (linux/input-event-codes.h); the modifiers
  // follow the Control, Shift, Alt and Super keys held. Returns once the compositor has it;
  // false when the connection is gone.
  bool key(std::uint32_t evdev_code, bool down);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::testing
