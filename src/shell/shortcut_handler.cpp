#include "shell/shortcut_handler.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "shell/shortcuts_listener.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik {
namespace {

constexpr auto kWatcherPoll = std::chrono::milliseconds(50);
// Where the grab layer cannot see the modifier held, a person stepping through the personas
// taps the main key again well within this, and one who let go expects the list to close soon.
constexpr auto kPersonaCycleEndPause = std::chrono::seconds(1);

// Each trigger reads the clock as its process starts; under load, a tap's press may start this
// much after its release did.
constexpr std::uint32_t kTriggerClockSkewMs = 500;

// Whether `a` is at or after `b` on the wrapping clock: less than half its span ahead.
bool at_or_after(platform::KeyTime a, platform::KeyTime b) { return a.ms - b.ms < 0x80000000u; }

// Positions in kShortcutFields.
enum ShortcutIndex : std::size_t {
  kRecording,
  kClose,
  kPersonas,
  kScreenshot,
  kCopyText,
  kToggleMinimized,
  kSwitchLanguage,
};

// The event processor has stopped taking events: nothing the user does can work any more.
void post_shortcut_event(Event event, std::string_view failure) {
  if (!send_event(std::move(event))) fatal_error(shortcut_handler_log(), failure);
}

// Which of the seven shortcuts are the incoming one. A list the grab layer cannot
// read was never registered and matches nothing.
std::array<bool, kShortcutFields.size()> matching(const Shortcuts& shortcuts,
                                                  const platform::Shortcut& incoming) {
  std::array<bool, kShortcutFields.size()> equal{};
  for (std::size_t i = 0; i < kShortcutFields.size(); ++i) {
    auto parsed =
        platform::parse_accelerator(platform::accelerator_text(shortcuts.*kShortcutFields[i].keys));
    equal[i] = parsed && *parsed == incoming;
  }
  return equal;
}

// Where the layer cannot see the modifier held, a cycle's end waits out a pause after each
// release: a press within it goes on with the same cycle.
bool ends_cycle_after_pause(const GlobalShortcutHandler& handler) {
  std::shared_ptr<platform::GlobalKeys> keys = handler.keys.lock();
  return keys && !keys->sees_modifier_held_alone();
}

// Sleeps `duration`, or less once a stop is requested; false when it was.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

using ModifierField = bool platform::KeyModifiers::*;

// The modifier the persona watcher waits for, by the shortcut's first key; none for any other
// name. Exact names only: the settings pages store these three spellings.
ModifierField watched_modifier(const std::string& first) {
  if (first == "Control") return &platform::KeyModifiers::control;
  if (first == "Shift") return &platform::KeyModifiers::shift;
  if (first == "Alt") return &platform::KeyModifiers::alt;
  return nullptr;
}

void on_press(GlobalShortcutHandler& handler, const std::array<bool, 7>& equal,
              platform::KeyTime time) {
  if (equal[kRecording]) {
    handler.recording_pressed_at = time;
    post_shortcut_event(events::ActionResetRecordingShortcutTimer{},
                        "Failed to process reset recording shortcut timer event");
    post_shortcut_event(events::ActionRecording{}, "Failed to process recording event");
  }
  if (equal[kPersonas]) {
    // Joined before the press is posted: a cycle end after it would close the list it steps.
    if (ends_cycle_after_pause(handler)) stop_persona_watchers(handler);
    post_shortcut_event(events::ActionPersona{}, "Failed to process persona event");
  }
}

void start_persona_watcher(GlobalShortcutHandler& handler, std::vector<std::string> keys) {
  std::erase_if(handler.persona_watchers, [](const auto& watcher) { return watcher.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  Result<std::jthread> thread =
      launch_thread<std::jthread>([done, keys = handler.keys.lock(),
                                   persona_keys = std::move(keys)](std::stop_token stop) mutable {
        wait_for_persona_modifier_release(stop, std::move(keys), std::move(persona_keys));
        *done = true;
      });
  if (!thread) {
    shortcut_handler_log().critical("Cannot start the persona watcher: {}", thread.error());
    fatal_error(shortcut_handler_log(), "Failed to start persona watcher");
  }
  handler.persona_watchers.push_back({std::move(done), std::move(*thread)});
}

void on_release(GlobalShortcutHandler& handler, const AppStateContext& copy,
                const std::array<bool, 7>& equal, platform::KeyTime time) {
  if (equal[kRecording] && handler.recording_pressed_at) {
    auto held = platform::elapsed(*handler.recording_pressed_at, time);
    handler.recording_pressed_at.reset();
    if (copy.conversation_context.state == ConversationState::Listening && held > kPushToTalkHold) {
      post_shortcut_event(events::ActionRecording{}, "Failed to process recording event");
    }
  }
  if (equal[kClose]) {
    post_shortcut_event(events::ActionCloseRecordingWindow{},
                        "Failed to process close recording window event");
  }
  if (equal[kPersonas]) {
    if (copy.shortcuts.personas.size() == 1) {
      post_shortcut_event(events::ActionPersonaCycleEnd{}, "Persona shortcut has only one key");
      return;
    }
    start_persona_watcher(handler, copy.shortcuts.personas);
  }
  if (equal[kScreenshot])
    post_shortcut_event(events::ActionScreenshot{}, "Failed to process screenshot event");
  if (equal[kCopyText])
    post_shortcut_event(events::ActionCopyText{}, "Failed to process copy text event");
  if (equal[kToggleMinimized]) {
    post_shortcut_event(events::ActionToggleRecordingWindowMinimized{},
                        "Failed to process toggle minimized event");
  }
  if (equal[kSwitchLanguage]) {
    post_shortcut_event(events::ActionSwitchToNextPreferredLanguage{},
                        "Failed to process switch language event");
  }
}

}  // namespace

void handle_global_shortcut(GlobalShortcutHandler& handler, const platform::Shortcut& shortcut,
                            platform::ShortcutState state, platform::KeyTime time) {
  AppStateContext copy = get_state();
  auto equal = matching(copy.shortcuts, shortcut);
  switch (state) {
    case platform::ShortcutState::Pressed:
      on_press(handler, equal, time);
      return;
    case platform::ShortcutState::Released:
      on_release(handler, copy, equal, time);
      return;
  }
}

void handle_shortcut_trigger(GlobalShortcutHandler& handler, const ShortcutTrigger& trigger,
                             platform::KeyTime time) {
  platform::Shortcut shortcut;
  if (const auto* name = std::get_if<std::string>(&trigger.shortcut)) {
    AppStateContext copy = get_state();
    for (const ShortcutField& field : kShortcutFields) {
      if (field.name != *name) continue;
      auto parsed =
          platform::parse_accelerator(platform::accelerator_text(copy.shortcuts.*field.keys));
      if (!parsed) {
        shortcut_handler_log().warn("The {} shortcut cannot be triggered: {}", *name,
                                    parsed.error());
        return;
      }
      shortcut = *parsed;
    }
  } else {
    shortcut = std::get<platform::Shortcut>(trigger.shortcut);
  }
  auto& down = handler.triggered_down;
  auto& early = handler.early_releases;
  const bool is_down = std::find(down.begin(), down.end(), shortcut) != down.end();
  auto same = [&](const GlobalShortcutHandler::EarlyRelease& r) { return r.shortcut == shortcut; };
  switch (trigger.state) {
    case TriggerState::Press: {
      if (is_down) return;
      auto release = std::find_if(early.begin(), early.end(), same);
      std::optional<platform::KeyTime> released_at;
      // Its own release unless it is well older than the press, which is then a release whose
      // press never came. One read a little before the press is a tap of no length.
      if (release != early.end() &&
          at_or_after(release->time, platform::KeyTime{time.ms - kTriggerClockSkewMs})) {
        released_at = at_or_after(release->time, time) ? release->time : time;
      }
      std::erase_if(early, same);
      handle_global_shortcut(handler, shortcut, platform::ShortcutState::Pressed, time);
      if (released_at) {
        handle_global_shortcut(handler, shortcut, platform::ShortcutState::Released, *released_at);
      } else {
        down.push_back(shortcut);
      }
      return;
    }
    case TriggerState::Release:
      if (!is_down) {
        std::erase_if(early, same);
        early.push_back({shortcut, time});
        return;
      }
      std::erase(down, shortcut);
      handle_global_shortcut(handler, shortcut, platform::ShortcutState::Released, time);
      return;
    case TriggerState::Tap:
      if (is_down) return;
      handle_global_shortcut(handler, shortcut, platform::ShortcutState::Pressed, time);
      handle_global_shortcut(handler, shortcut, platform::ShortcutState::Released, time);
      return;
  }
}

void stop_persona_watchers(GlobalShortcutHandler& handler) { handler.persona_watchers.clear(); }

void wait_for_persona_modifier_release(std::stop_token stop,
                                       std::shared_ptr<platform::GlobalKeys> keys,
                                       std::vector<std::string> persona_keys) {
  const ModifierField watched =
      watched_modifier(persona_keys.empty() ? std::string() : persona_keys.front());
  if (keys && watched && !keys->sees_modifier_held_alone()) {
    if (!sleep_unless_stopped(stop, kPersonaCycleEndPause)) return;
  } else {
    while (keys) {
      if (stop.stop_requested()) return;
      auto held = keys->held_modifiers();
      if (!held) {
        shortcut_handler_log().warn("Cannot read the held modifier keys: {}", held.error());
        break;
      }
      if (!watched || !((*held).*watched)) break;
      if (!sleep_unless_stopped(stop, kWatcherPoll)) return;
    }
  }
  post_shortcut_event(events::ActionPersonaCycleEnd{}, "failed to hide view");
}

}  // namespace dravik
