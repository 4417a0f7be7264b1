#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/global_keys.h"

namespace dravik::platform {

struct X11GlobalKeysOptions {
  // The X display to grab on; empty means $DISPLAY.
  std::string display;
  // Called with every press and release, through `dispatch`.
  ShortcutHandler on_shortcut;
  // Runs a delivery where the handler must run: the GTK main loop's `Shell::dispatch` in the
  // application. It must keep the order of the deliveries and must not block.
  std::function<void(std::function<void()>)> dispatch;
};

// Global shortcuts by passive key grabs on the root window, on an X connection of their own
// that a reader thread watches. Holding a key gives one press and one release (XKB detectable
// auto-repeat); a release is reported when the main key goes up, whatever the modifiers do and
// whichever client the keyboard's events go to at that moment.
// Create it on the main thread after GTK has opened its display: it installs a process-wide
// X error handler that takes the errors of its own connection and passes on all others.
class X11GlobalKeys final : public GlobalKeys {
 public:
  static Result<std::unique_ptr<X11GlobalKeys>> create(X11GlobalKeysOptions options);
  ~X11GlobalKeys() override;
  X11GlobalKeys(const X11GlobalKeys&) = delete;
  X11GlobalKeys& operator=(const X11GlobalKeys&) = delete;

  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  Result<KeyModifiers> held_modifiers() override;
  bool sees_modifier_held_alone() const override { return true; }
  bool quick_to_change() const override { return true; }

  struct Impl;

 private:
  explicit X11GlobalKeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::platform
