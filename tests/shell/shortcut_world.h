#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/global_keys.h"
#include "platform/gtk/shell_gtk.h"
#include "shell/shortcut_handler.h"

namespace dravik::testing {

// The road of a shortcut as the application builds it, once per test process: Xvfb, the GTK
// shell as the application handle (this thread is its main thread), the event processor, the
// X11 grab layer delivering to the global-shortcut handler on the main loop, and the keybind
// processor. Around it the test's own listeners: "conversation" before "shortcuts", standing in
// for the conversation pipeline (ActionRecording toggles Idle and Listening), and a recorder
// after it that keeps the name of every event delivered.
class ShortcutWorld {
 public:
  // Null when the world could not be built; the current test has then failed with the reason.
  static ShortcutWorld* get();

  platform::GtkShell& shell() { return *shell_; }
  platform::GlobalKeys& keys() { return *keys_; }
  GlobalShortcutHandler& handler() { return *handler_; }

  // Runs the main loop until `done` holds; false on time-out.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));
  void pump_for(std::chrono::milliseconds duration);
  // Runs `keys` (xdotool calls, sleeps) on a thread of its own while the main loop runs here,
  // so that presses and releases reach the handler when they happen.
  void act(const std::function<void()>& keys);

  // Every event delivered since the last call, in order. A marker goes the whole road first
  // (F12 through the X server and the main loop, then an event through the processor), so
  // everything the keys set off before it is in. Needs every modifier up.
  std::vector<std::string> settle();
  // Pumps until `count` events are delivered (returning them all, not consuming them);
  // for events that watcher threads post.
  std::vector<std::string> wait_for_events(
      std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Discards what was delivered so far.
  void forget_events();

  // Stops the persona watchers and lets go of the keys' X connection, as the app does at exit.
  void close_keys();

  // While set, the stand-in conversation listener sleeps this long on every
  // ActionResetRecordingShortcutTimer, holding up the processor as a slow listener would.
  std::atomic<int> slow_timer_reset_ms{0};

 private:
  ShortcutWorld() = default;
  bool start();

  std::unique_ptr<platform::GtkShell> shell_;
  std::shared_ptr<platform::GlobalKeys> keys_;
  std::shared_ptr<GlobalShortcutHandler> handler_;
};

// xdotool with these arguments; a failure fails the test.
void xdotool(std::vector<std::string> args);

// Another X client that grabs a combination (every NumLock/CapsLock variant) while it lives.
class OtherClientGrab {
 public:
  explicit OtherClientGrab(const platform::Shortcut& shortcut);
  ~OtherClientGrab();
  OtherClientGrab(const OtherClientGrab&) = delete;
  OtherClientGrab& operator=(const OtherClientGrab&) = delete;
  bool granted() const { return granted_; }

 private:
  void* display_ = nullptr;
  bool granted_ = false;
};

}  // namespace dravik::testing
