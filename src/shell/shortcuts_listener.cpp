#include "shell/shortcuts_listener.h"

#include <fmt/format.h>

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
  bool told_close_unbound = false;
};

Keybinds& keybinds() {
  static Keybinds k;
  return k;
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

// Releases what the entry holds, unless another shortcut holds the same combination; a failed
// release keeps the entry, so that the next pass tries again.
Status release_entry(KeybindProcessor& processor, std::size_t index, platform::GlobalKeys& keys) {
  auto& entry = processor.entries[index];
  if (!entry) return Ok{};
  if (entry->shortcut && !used_elsewhere(processor, index, *entry->shortcut)) {
    Status released = keys.unregister_shortcut(*entry->shortcut);
    if (!released) return released;
  }
  entry.reset();
  return Ok{};
}

// The pass for a copy of the state, taken before the keybind lock.
Status run_pass(const AppStateContext& state) {
  Keybinds& k = keybinds();
  CloseGrab close = close_grab_for(state);
  std::lock_guard lock(k.mutex);
  if (k.keys == nullptr) return make_error("The keybind processor has not been started");
  // Where every change rebinds the desktop's whole set (the GlobalShortcuts portal, which took
  // up to a minute to answer), a shortcut held for each dictation would lag behind it, and
  // Escape would be taken from every program while it is bound.
  if (!k.keys->quick_to_change()) {
    if (!k.told_close_unbound) {
      shortcuts_log().info(
          "The close shortcut is not bound on this desktop: its global shortcuts are slow to "
          "change and hold the keys for every program; the recorder's stop and the "
          "toggle-minimized shortcut still work");
      k.told_close_unbound = true;
    }
    close = CloseGrab::Released;
  }
  return register_global_shortcuts(k.processor, state.shortcuts, close, *k.keys);
}

}  // namespace

void set_shortcuts(Shortcuts shortcuts) {
  update_state([&](AppStateContext& state) { state.shortcuts = std::move(shortcuts); });
}

void reset_recording_shortcut_timer(Utils utils) {
  update_state([&](AppStateContext& state) { state.utils = std::move(utils); });
}

CloseGrab close_grab_for(const AppStateContext& state) {
  if (!std::holds_alternative<recording_window_state::Open>(state.recording_window_context.state))
    return CloseGrab::Released;
  switch (state.conversation_context.state) {
    case ConversationState::Listening:
    case ConversationState::Transcribing:
    case ConversationState::Transforming:
      return CloseGrab::Held;
    case ConversationState::Idle:
    case ConversationState::Error:
      return CloseGrab::Released;
  }
  return CloseGrab::Released;
}

Status register_global_shortcuts(KeybindProcessor& processor, const Shortcuts& shortcuts,
                                 CloseGrab close, platform::GlobalKeys& keys) {
  for (std::size_t index : kPassOrder) {
    const ShortcutField& field = kShortcutFields[index];
    if (field.keys == &Shortcuts::close && close == CloseGrab::Released) {
      if (Status released = release_entry(processor, index, keys); !released) return released;
      continue;
    }
    std::string text = platform::accelerator_text(shortcuts.*field.keys);
    auto& entry = processor.entries[index];
    if (entry && entry->accelerator == text) continue;
    if (Status released = release_entry(processor, index, keys); !released) return released;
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

void report_refused_shortcut(const platform::Shortcut& shortcut, const std::string& reason) {
  AppStateContext copy = get_state();
  std::string names;
  for (const ShortcutField& field : kShortcutFields) {
    auto parsed =
        platform::parse_accelerator(platform::accelerator_text(copy.shortcuts.*field.keys));
    if (!parsed || *parsed != shortcut) continue;
    if (!names.empty()) names += ", ";
    names += field.name;
  }
  if (names.empty()) return;  // changed in the meantime: no shortcut of the person's is lost
  const std::string keys = platform::describe_shortcut(shortcut);
  shortcuts_log().warn("The {} shortcut {} got no keys from the desktop: {}", names, keys, reason);
  std::string message = fmt::format(
      "The {} shortcut {} does not work on this desktop: {}. Choose another one in the "
      "shortcut settings.",
      names, keys, reason);
  update_state(
      [&](AppStateContext& state) { state.errors.push_back(new_app_error(std::move(message))); });
}

Status handle_shortcuts_event(const Event& event, AppHandle&) {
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
  return run_pass(get_state());
}

Status start_global_shortcuts(AppHandle&, platform::GlobalKeys& keys) {
  {
    std::lock_guard lock(keybinds().mutex);
    keybinds().keys = &keys;
  }
  add_listener("shortcuts", handle_shortcuts_event);
  // Whatever this pass left undone, the next event's pass takes up again.
  (void)run_pass(get_state());
  return Ok{};
}

}  // namespace dravik
