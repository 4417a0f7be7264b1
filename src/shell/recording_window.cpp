#include "shell/recording_window.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "log/log.h"
#include "log/modules.h"
#include "records/windows_json.h"
#include "shell/window_state_cache.h"
#include "state/state.h"

namespace dravik {
namespace {

using platform::LogicalSize;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using recording_window_state::Closed;
using recording_window_state::Open;

constexpr LogicalSize kCompactSize{110, 25};
constexpr LogicalSize kExpandedSize{500, 400};

bool is_open(const RecordingWindowState& state) { return std::holds_alternative<Open>(state); }

bool is_persona_mode(const RecordingWindowState& state) {
  const auto* open = std::get_if<Open>(&state);
  return open != nullptr && open->mode == RecordingWindowMode::Persona;
}

// The picker needs the expanded size whatever `minimized` says; the bar the compact one.
LogicalSize mode_size(const RecordingWindowContext& context) {
  return is_persona_mode(context.state) || !context.minimized ? kExpandedSize : kCompactSize;
}

bool same_size(LogicalSize a, LogicalSize b) { return a.width == b.width && a.height == b.height; }

std::string debug_position(const Result<PhysicalPosition>& position) {
  if (!position) return fmt::format("Err({:?})", position.error());
  return fmt::format("Ok(PhysicalPosition {{ x: {}, y: {} }})", position->x, position->y);
}

std::string debug_size(const Result<PhysicalSize>& size) {
  if (!size) return fmt::format("Err({:?})", size.error());
  return fmt::format("Ok(PhysicalSize {{ width: {}, height: {} }})", size->width, size->height);
}

void set_recording_window_open(RecordingWindowMode mode) {
  update_state([&](AppStateContext& s) { s.recording_window_context.state = Open{mode}; });
}

void set_recording_window_minimized(bool minimized) {
  update_state([&](AppStateContext& s) { s.recording_window_context.minimized = minimized; });
}

void set_recording_window_previous_state(RecordingWindowState previous) {
  update_state([&](AppStateContext& s) { s.utils.recording_window_previous_state = previous; });
}

void set_recording_window_closed() {
  update_state([](AppStateContext& s) {
    s.recording_window_context.state = Closed{};
    s.utils.recording_window_previous_state.reset();
  });
}

void set_recording_window_theme(std::optional<InterfaceTheme> theme) {
  update_state([&](AppStateContext& s) { s.recording_window_context.theme = theme; });
}

void post_window_event(Event event, const char* failure) {
  Status sent = send_event(std::move(event));
  if (!sent) fatal_error(recording_window_log(), fmt::format("{}: {}", failure, sent.error()));
}

RecordingWindowPosition saved_recorder_position(const RecordingWindowContext& context) {
  WindowStateCache cache = window_state_cache();
  say("Window state cache: " + json::debug_text(cache));
  const WindowState& slot = context.minimized ? cache.minimized_state : cache.maximized_state;
  return {slot.x, slot.y};
}

// Fails only when the main thread does not answer (a busy or ended loop): the
// event is then reported to the processor, not the end of the application.
Status get_or_create_recorder_window(AppHandle& app, const RecordingWindowContext& context) {
  say("Getting or creating window");
  if (app.window_exists(kRecorderWindowLabel)) {
    say("Window already exists");
    say("Window inner position: " + debug_position(app.inner_position(kRecorderWindowLabel)));
    say("Window size: " + debug_size(app.inner_size(kRecorderWindowLabel)));
    return Ok{};
  }
  say("Creating new window");
  platform::WindowOptions options;
  options.label = kRecorderWindowLabel;
  options.page = "recorder.html";
  options.title = kRecorderWindowTitle;
  options.inner_size = mode_size(context);
  options.resizable = !context.minimized;
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = true;
  options.focused = false;
  if (!context.minimized) options.min_size = kExpandedSize;
  RecordingWindowPosition position = saved_recorder_position(context);
  say("Setting window position: " + json::debug_text(position));
  options.position = platform::LogicalPosition{position.x, position.y};
  Status built = app.create_window(options);
  if (!built) return make_error("Failed to create recording window: " + built.error());
  // On every window built, not once per process: a recorder that the window
  // manager destroyed and that was built anew keeps recording its geometry.
  app.add_window_event_handler(kRecorderWindowLabel, [&app](const platform::WindowEvent& event) {
    on_recorder_window_event(app, event);
  });
  return Ok{};
}

void show_and_place_recorder_window(AppHandle& app, const RecordingWindowContext& context) {
  app.show(kRecorderWindowLabel);
  RecordingWindowPosition position = saved_recorder_position(context);
  // Without an answer from the main thread the window cannot be placed: centred instead.
  Result<PhysicalSize> size = app.inner_size(kRecorderWindowLabel);
  if (!size) {
    say("Failed to get recording window size: " + size.error());
    app.center(kRecorderWindowLabel);
    return;
  }
  Result<std::vector<platform::MonitorInfo>> monitors = app.available_monitors();
  if (!monitors) {
    app.center(kRecorderWindowLabel);
    return;
  }
  std::optional<PhysicalPosition> placed =
      recorder_position_on_monitors(position, *size, *monitors);
  if (placed) {
    app.set_position(kRecorderWindowLabel, *placed);
  } else {
    app.center(kRecorderWindowLabel);
  }
}

void apply_recorder_window_mode(AppHandle& app, const RecordingWindowContext& context) {
  app.set_size(kRecorderWindowLabel, mode_size(context));
  app.set_resizable(kRecorderWindowLabel, !context.minimized);
  // The compact path leaves an earlier minimum in place; a non-resizable window ignores it.
  if (!context.minimized) app.set_min_size(kRecorderWindowLabel, kExpandedSize);
}

// After a change of mode in an open recorder: the window takes the size the new mode wants when
// it differs from the one the old mode wanted, so the picker never shows in the bar and the bar
// is never left at the picker's size; a change that wants the same size leaves it alone.
void follow_mode_size(AppHandle& app, const RecordingWindowContext& before) {
  const RecordingWindowContext now = get_state().recording_window_context;
  if (!is_open(now.state) || same_size(mode_size(before), mode_size(now))) return;
  apply_recorder_window_mode(app, now);
}

// Opening a closed recorder: a window built now has the size of `before`; one kept hidden has
// whatever size its last mode gave it, so it takes the size of its new mode before it shows.
Status open_recorder_window(AppHandle& app, const RecordingWindowContext& before) {
  const bool kept = app.window_exists(kRecorderWindowLabel);
  if (Status built = get_or_create_recorder_window(app, before); !built) return built;
  if (kept) {
    apply_recorder_window_mode(app, get_state().recording_window_context);
  } else {
    follow_mode_size(app, before);
  }
  return Ok{};
}

Status cycle_to_next_persona() {
  // One change, so that a persona list edited meanwhile cannot be cycled stale.
  update_state([](AppStateContext& s) {
    s.active_persona = next_active_persona(s.personas_context.personas, s.active_persona);
  });
  return Ok{};
}

std::int32_t round_to_i32(double value) {
  double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

std::optional<Persona> next_active_persona(const std::vector<Persona>& personas,
                                           const std::optional<Persona>& active) {
  if (personas.empty()) return active;
  if (!active) return personas.front();
  std::size_t position = 0;
  for (std::size_t i = 0; i < personas.size(); ++i) {
    if (personas[i].id == active->id) {
      position = i;
      break;
    }
  }
  if (position + 1 < personas.size()) return personas[position + 1];
  return std::nullopt;
}

std::optional<PhysicalPosition> recorder_position_on_monitors(
    RecordingWindowPosition position, PhysicalSize size,
    const std::vector<platform::MonitorInfo>& monitors) {
  const double x = position.x;
  const double y = position.y;
  const double w = size.width;
  const double h = size.height;
  for (const platform::MonitorInfo& monitor : monitors) {
    const double mx = monitor.position.x;
    const double my = monitor.position.y;
    const double mw = monitor.size.width;
    const double mh = monitor.size.height;
    // Comparisons with NaN are false, so a NaN position fits nowhere.
    if (x >= mx && y >= my && x + w <= mx + mw && y + h <= my + mh) {
      return PhysicalPosition{round_to_i32(x), round_to_i32(y)};
    }
  }
  return std::nullopt;
}

void on_recorder_window_event(AppHandle& app, const platform::WindowEvent& event) {
  const auto* moved = std::get_if<platform::WindowMoved>(&event);
  const auto* resized = std::get_if<platform::WindowResized>(&event);
  if (moved == nullptr && resized == nullptr) return;
  Result<bool> minimized_by_system = app.is_minimized(kRecorderWindowLabel);
  if (minimized_by_system.ok() && *minimized_by_system) return;
  Result<bool> visible = app.is_visible(kRecorderWindowLabel);
  if (!visible.ok() || !*visible) return;
  // The state lock is released before the cache lock is taken.
  const bool compact = get_state().recording_window_context.minimized;
  update_window_state_cache([&](WindowStateCache& cache) {
    WindowState& slot = compact ? cache.minimized_state : cache.maximized_state;
    if (moved != nullptr) {
      slot.prev_x = slot.x;
      slot.prev_y = slot.y;
      slot.x = moved->position.x;
      slot.y = moved->position.y;
    } else {
      slot.width = resized->size.width;
      slot.height = resized->size.height;
    }
  });
}

Status handle_recording_window_event(const Event& event, AppHandle& app) {
  const AppStateContext state = get_state();
  const RecordingWindowContext& context = state.recording_window_context;
  const bool open = is_open(context.state);

  // Tests of the alternative, not a visit: a visit over every event variant costs seconds of
  // compile time.
  if (std::holds_alternative<events::ActionCenterWindow>(event)) {
    set_recording_window_open(RecordingWindowMode::Recording);
    if (open) {
      if (Status built = get_or_create_recorder_window(app, context); !built) return built;
      follow_mode_size(app, context);
    } else if (Status opened = open_recorder_window(app, context); !opened) {
      return opened;
    }
    app.show(kRecorderWindowLabel);
    app.center(kRecorderWindowLabel);
    app.set_focus(kRecorderWindowLabel);
    return Ok{};
  }
  if (std::holds_alternative<events::ActionPersona>(event)) {
    if (!open) {
      set_recording_window_previous_state(Closed{});
      set_recording_window_open(RecordingWindowMode::Persona);
      if (Status opened = open_recorder_window(app, context); !opened) return opened;
      show_and_place_recorder_window(app, context);
    } else if (is_persona_mode(context.state)) {
      post_window_event(events::ActionPersonaCycleNext{},
                        "Failed to process persona cycle next event");
    } else {
      set_recording_window_open(RecordingWindowMode::Persona);
      post_window_event(events::ActionPersonaCycleNext{},
                        "Failed to process persona cycle next event");
      set_recording_window_previous_state(Open{RecordingWindowMode::Recording});
      follow_mode_size(app, context);
    }
    return Ok{};
  }
  if (std::holds_alternative<events::ActionPersonaCycleNext>(event)) {
    if (!open) return Ok{};
    return cycle_to_next_persona();
  }
  if (std::holds_alternative<events::ActionPersonaCycleEnd>(event)) {
    const std::optional<RecordingWindowState>& previous =
        state.utils.recording_window_previous_state;
    if (!previous || is_persona_mode(*previous)) return Ok{};
    if (is_open(*previous)) {
      set_recording_window_open(RecordingWindowMode::Recording);
      follow_mode_size(app, context);
    } else {
      post_window_event(events::ActionCloseRecordingWindow{},
                        "Failed to process close recording window event");
    }
    return Ok{};
  }
  if (std::holds_alternative<events::ActionRecording>(event)) {
    if (!open) {
      set_recording_window_open(RecordingWindowMode::Recording);
      if (Status opened = open_recorder_window(app, context); !opened) return opened;
      show_and_place_recorder_window(app, context);
      return Ok{};
    }
    if (Status built = get_or_create_recorder_window(app, context); !built) return built;
    app.show(kRecorderWindowLabel);
    set_recording_window_open(RecordingWindowMode::Recording);
    follow_mode_size(app, context);
    return Ok{};
  }
  if (std::holds_alternative<events::ActionToggleRecordingWindowMinimized>(event)) {
    if (!open) {
      // A recorder that Escape or its close button hid comes back, expanded, where what it
      // holds (the answer, an error) can be read.
      set_recording_window_minimized(false);
      set_recording_window_open(RecordingWindowMode::Recording);
      if (Status opened = open_recorder_window(app, context); !opened) return opened;
      show_and_place_recorder_window(app, get_state().recording_window_context);
      return Ok{};
    }
    set_recording_window_minimized(!context.minimized);
    const RecordingWindowContext toggled = get_state().recording_window_context;
    if (Status built = get_or_create_recorder_window(app, toggled); !built) return built;
    show_and_place_recorder_window(app, toggled);
    apply_recorder_window_mode(app, toggled);
    return Ok{};
  }
  if (std::holds_alternative<events::ActionOpenRecordingWindow>(event)) {
    if (open) return Ok{};
    set_recording_window_open(RecordingWindowMode::Recording);
    if (Status opened = open_recorder_window(app, context); !opened) return opened;
    show_and_place_recorder_window(app, context);
    return Ok{};
  }
  if (std::holds_alternative<events::ActionCloseRecordingWindow>(event)) {
    if (!open) return Ok{};
    set_recording_window_closed();
    if (Status built = get_or_create_recorder_window(app, context); !built) return built;
    app.hide(kRecorderWindowLabel);
    return Ok{};
  }
  if (const auto* change = std::get_if<events::ActionChangeTheme>(&event)) {
    set_recording_window_theme(change->value);
    return Ok{};
  }
  return Ok{};
}

}  // namespace dravik
