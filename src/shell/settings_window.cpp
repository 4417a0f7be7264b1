#include "shell/settings_window.h"

#include <string>

#include "log/log.h"
#include "state/state.h"

namespace dravik {
namespace {

auto& log() {
  static auto logger = module_logger("dravik_lib::state_machine::new_settings_window");
  return *logger;
}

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

void get_or_create_settings_window(AppHandle& app) {
  if (app.window_exists(kSettingsWindowLabel)) return;
  platform::WindowOptions options;
  options.label = kSettingsWindowLabel;
  options.page = "settings.html";
  options.title = "Settings";
  options.inner_size = {1000, 670};
  options.resizable = false;
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = false;
  options.focused = true;
  options.centered = true;
  Status built = app.create_window(options);
  if (!built) fatal_error(log(), "Failed to create settings window: " + built.error());
  app.add_close_request_handler(kSettingsWindowLabel,
                                [&app] { return on_settings_window_event(app); });
}

}  // namespace

platform::CloseDecision on_settings_window_event(AppHandle& app) {
  if (app.window_labels().size() >= 2) {
    set_settings_window_open(false);
    return platform::CloseDecision::Allow;
  }
  // The only window is hidden rather than destroyed: the next OpenSettings shows it again
  // without loading its page anew.
  app.hide(kSettingsWindowLabel);
  set_settings_window_open(false);
  return platform::CloseDecision::Refuse;
}

Status handle_settings_window_event(Event event, AppHandle& app) {
  if (std::holds_alternative<events::OpenSettings>(event)) {
    get_or_create_settings_window(app);
    app.show(kSettingsWindowLabel);
    app.set_focus(kSettingsWindowLabel);
    app.unminimize(kSettingsWindowLabel);
    set_settings_window_open(true);
  } else if (std::holds_alternative<events::CloseSettings>(event)) {
    get_or_create_settings_window(app);
    app.close(kSettingsWindowLabel);
    set_settings_window_open(false);
  } else if (std::holds_alternative<events::MinimizeSettings>(event)) {
    get_or_create_settings_window(app);
    app.minimize(kSettingsWindowLabel);
  } else if (const auto* change = std::get_if<events::ActionChangeOpenSettingsOnStart>(&event)) {
    set_open_settings_on_start(change->value);
  }
  return Ok{};
}

}  // namespace dravik
