#include "shell/settings_window.h"

#include <string>

#include "state/state.h"

namespace dravik {
namespace {

void set_settings_window_open(bool open) {
  update_state([&](AppStateContext& s) {
    s.settings_window_context.state = open ? WindowVisibility::Open : WindowVisibility::Closed;
  });
}

void set_open_settings_on_start(bool open_on_start) {
  update_state([&](AppStateContext& s) {
    s.settings_window_context.open_settings_on_start = open_on_start;
  });
}

// Fails only when the main thread does not answer (a busy or ended loop): the
// event is then reported to the processor, not the end of the application.
Status get_or_create_settings_window(AppHandle& app) {
  if (app.window_exists(kSettingsWindowLabel)) return Ok{};
  Status built = app.create_window(page_window_options(kSettingsWindow));
  if (!built) return make_error("Failed to create settings window: " + built.error());
  app.add_close_request_handler(kSettingsWindowLabel,
                                [&app] { return on_settings_window_event(app); });
  return Ok{};
}

}  // namespace

platform::CloseDecision on_settings_window_event(AppHandle&) {
  // Destroyed also when it is the only window: the application lives on in its tray, and a
  // hidden window would keep its web engine's memory. The next OpenSettings builds it anew
  // and its page loads the state again.
  set_settings_window_open(false);
  return platform::CloseDecision::Allow;
}

Status handle_settings_window_event(const Event& event, AppHandle& app) {
  if (std::holds_alternative<events::OpenSettings>(event)) {
    if (Status built = get_or_create_settings_window(app); !built) return built;
    app.show(kSettingsWindowLabel);
    app.set_focus(kSettingsWindowLabel);
    app.unminimize(kSettingsWindowLabel);
    set_settings_window_open(true);
  } else if (std::holds_alternative<events::CloseSettings>(event)) {
    if (Status built = get_or_create_settings_window(app); !built) return built;
    app.close(kSettingsWindowLabel);
    set_settings_window_open(false);
  } else if (std::holds_alternative<events::MinimizeSettings>(event)) {
    if (Status built = get_or_create_settings_window(app); !built) return built;
    app.minimize(kSettingsWindowLabel);
  } else if (const auto* change = std::get_if<events::ActionChangeOpenSettingsOnStart>(&event)) {
    set_open_settings_on_start(change->value);
  }
  return Ok{};
}

}  // namespace dravik
