#pragma once

// The handler the grab layer calls with every press and release of a
// registered shortcut: it turns them into events, holds the push-to-talk rule
// and watches for the end of persona cycling.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/global_keys.h"
#include "shell/shortcut_trigger.h"

namespace dravik {

// What the handler keeps between calls. Used from one thread at a time (the
// grab layer delivers on the main loop).
struct GlobalShortcutHandler {
  // Polled by the persona watchers; they keep it alive while they run.
  std::weak_ptr<platform::GlobalKeys> keys;
  // When the recording shortcut's current press began, on the keyboard's clock.
  // Push-to-talk measures from here rather than from the state's timer, which a
  // busy event processor may not have updated for this press yet.
  std::optional<platform::KeyTime> recording_pressed_at;
  // The persona watchers started, each posting its own end; finished ones are
  // joined when the next starts, the rest by stop_persona_watchers (at the exit,
  // and at a persona press where the watchers wait out a pause).
  struct PersonaWatcher {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<PersonaWatcher> persona_watchers;
  // The shortcuts the trigger command pressed and has not released yet.
  std::vector<platform::Shortcut> triggered_down;
  // Releases that came before their press: each trigger is a process of its own, and a quick
  // tap's two may reach Dravik in either order.
  struct EarlyRelease {
    platform::Shortcut shortcut;
    platform::KeyTime time;
  };
  std::vector<EarlyRelease> early_releases;
};

// Hands a trigger to handle_global_shortcut as the grab layer would: a name stands for that
// shortcut's combination in the state, a tap is a press and its release. A press of a
// combination that is down already is dropped, so that a command run again while the key is
// held changes nothing; a release of one that is not down is kept for a press made before it
// that comes later. `time` is when the trigger ran, on the monotonic clock. On the main loop.
void handle_shortcut_trigger(GlobalShortcutHandler& handler, const ShortcutTrigger& trigger,
                             platform::KeyTime time);

// A release this much longer after its press, while listening, stops the recording.
inline constexpr std::chrono::milliseconds kPushToTalkHold{500};

void handle_global_shortcut(GlobalShortcutHandler& handler, const platform::Shortcut& shortcut,
                            platform::ShortcutState state, platform::KeyTime time);

// Stops the persona watchers and waits for them; for the exit.
void stop_persona_watchers(GlobalShortcutHandler& handler);

// The watcher's body: waits while the first key of the persona shortcut, when it
// is "Control", "Shift" or "Alt", is held (polled every 50 ms), then posts
// ActionPersonaCycleEnd; posts nothing once a stop is requested. Where the grab
// layer cannot see that key held on its own, it waits a pause instead, which a
// new press of the persona shortcut cuts short by stopping the watchers.
void wait_for_persona_modifier_release(std::stop_token stop,
                                       std::shared_ptr<platform::GlobalKeys> keys,
                                       std::vector<std::string> persona_keys);

}  // namespace dravik
