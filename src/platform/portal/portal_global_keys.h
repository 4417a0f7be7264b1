#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/global_keys.h"

namespace dravik::platform {

struct PortalGlobalKeysOptions {
  // Called with every press and release, through `dispatch`.
  ShortcutHandler on_shortcut;
  // Called on the layer's own thread with each registered shortcut the desktop leaves without
  // keys, once per registration.
  ShortcutRefusedHandler on_refused;
  // Runs a delivery where the handler must run (the GTK main loop in the application), keeping
  // their order, without blocking.
  std::function<void(std::function<void()>)> dispatch;
  // Names the portal session. KDE names the shortcut group after it (the application id alone
  // is empty for a program not started as a sandboxed app) and keeps the group's keys from run
  // to run, so it must be ours alone.
  std::string session_token = "app_ovrant_dravik";
};

// Global shortcuts through the desktop portal's GlobalShortcuts interface (KDE Plasma, GNOME 48
// and later). The portal may take a long time to answer (KDE's took up to a minute), so a
// registration only changes the wanted set and returns: a thread of the layer's own brings the
// desktop in line, the changes that come together in one bind. One session serves the
// layer's whole life, created with the first set in its options (KDE 5.27 binds only the
// shortcuts it was created with) and rebound with BindShortcuts on each change; only where
// the desktop leaves a changed set unbound is the session opened anew with it. Activated is a
// press, Deactivated its release; the Activated events that a held key repeats are one press.
// A shortcut the desktop does not bind (another program holds the combination) goes to
// `on_refused`.
class PortalGlobalKeys final : public GlobalKeys {
 public:
  // Fails, with a message beginning "not available", when the session has no portal with
  // GlobalShortcuts: no portal, no such interface, or a session the portal refuses.
  static Result<std::unique_ptr<PortalGlobalKeys>> create(PortalGlobalKeysOptions options);
  ~PortalGlobalKeys() override;
  PortalGlobalKeys(const PortalGlobalKeys&) = delete;
  PortalGlobalKeys& operator=(const PortalGlobalKeys&) = delete;

  // Never wait for the portal; they fail only when the layer has stopped.
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  // The portal tells no key state: the modifiers of the shortcuts that are down at this moment
  // (pressed and not yet released) are the ones held.
  Result<KeyModifiers> held_modifiers() override;
  bool sees_modifier_held_alone() const override { return false; }
  bool quick_to_change() const override { return false; }

  // Waits until the desktop has answered for the set registered now, at most `timeout`; what
  // it bound, as shortcut texts (CONTROL+SPACE), or an error when it did not answer in time.
  Result<std::vector<std::string>> wait_until_bound(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit PortalGlobalKeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The portal's spelling of a shortcut as its preferred trigger ("CTRL+ALT+space"), from the
// shortcut's modifiers and its key's keysym name.
std::string portal_trigger(const Shortcut& shortcut);

}  // namespace dravik::platform
