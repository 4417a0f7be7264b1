#include "shell/shortcuts_listener.h"

#include <mutex>
#include <utility>

#include "base/datetime.h"
#include "log/modules.h"
#include "state/state.h"

namespace dravik {
namespace {

// Indices into kShortcutFields, in the order a pass handles them.
constexpr std::array<std::size_t, kShortcutFields.size()> kPassOrder{0, 5, 2, 1, 3, 4, 6};

// The process-wide keybind processor. Never held together with the state lock:
// the state copy is taken before it is locked.
struct Keybinds {
  std::mutex mutex;
  KeybindProcessor processor;
  platform::GlobalKeys* keys = nullptr;
};

Keybinds& keybinds() {
  static Keybinds k;
  return k;
}

Status run_pass(const Shortcuts& shortcuts) {
  Keybinds& k = keybinds();
  std::lock_guard lock(k.mutex);
  if (k.keys == nullptr) return make_error("The keybind processor has not been started");
  return register_global_shortcuts(k.processor, shortcuts, *k.keys);
}

// Whether a shortcut other than `index` holds `shortcut`: the grab layer keeps one
// registration per combination, so releasing it would silence the other one too.
bool used_elsewhere(const KeybindProcessor& processor, std::size_t index,
                    const platform::Shortcut& shortcut) {
  for (std::size_t other = 0; other < processor.entries.size(); ++other) {
    const auto& entry = processor.entries[other];
    if (other != index && entry && entry->shortcut == shortcut) return true;
  }
  return false;
}

}  // namespace

void set_shortcuts(Shortcuts shortcuts) {
  update_state([&](AppStateContext& state) { state.shortcuts = std::move(shortcuts); });
}

void reset_recording_shortcut_timer(Utils utils) {
  update_state([&](AppStateContext& state) { state.utils = std::move(utils); });
}

Status register_global_shortcuts(KeybindProcessor& processor, const Shortcuts& shortcuts,
                                 platform::GlobalKeys& keys) {
  for (std::size_t index : kPassOrder) {
    const ShortcutField& field = kShortcutFields[index];
    std::string text = platform::accelerator_text(shortcuts.*field.keys);
    auto& entry = processor.entries[index];
    if (entry && entry->accelerator == text) continue;
    if (entry) {
      if (entry->shortcut && !used_elsewhere(processor, index, *entry->shortcut)) {
        Status released = keys.unregister_shortcut(*entry->shortcut);
        if (!released) return released;
      }
      entry.reset();
    }
    Result<platform::Shortcut> parsed = platform::parse_accelerator(text);
    if (!parsed) {
      shortcuts_log().warn("The {} shortcut is not registered: {}", field.name, parsed.error());
      entry = KeybindEntry{std::move(text), std::nullopt};
      continue;
    }
    Status registered = keys.register_shortcut(*parsed);
    if (!registered) {
      shortcuts_log().warn("The {} shortcut {} is not registered: {}", field.name, text,
                           registered.error());
    }
    entry = KeybindEntry{std::move(text), *parsed};
  }
  return Ok{};
}

Status handle_shortcuts_event(Event event, AppHandle&) {
  if (std::holds_alternative<events::ActionResetRecordingShortcutTimer>(event)) {
    AppStateContext copy = get_state();
    reset_recording_shortcut_timer(Utils{
        .recording_timer_ms = system_now(),
        .recording_window_previous_state = copy.utils.recording_window_previous_state,
    });
    return Ok{};
  }
  if (auto* update = std::get_if<events::ShortcutUpdate>(&event)) {
    set_shortcuts(std::move(update->value));
  }
  return run_pass(get_state().shortcuts);
}

Status start_global_shortcuts(AppHandle&, platform::GlobalKeys& keys) {
  {
    std::lock_guard lock(keybinds().mutex);
    keybinds().keys = &keys;
  }
  add_listener("shortcuts", handle_shortcuts_event);
  // Whatever this pass left undone, the next event's pass takes up again.
  (void)run_pass(get_state().shortcuts);
  return Ok{};
}

}  // namespace dravik
