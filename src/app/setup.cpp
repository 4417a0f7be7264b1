#include "app/setup.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/crash_reporter.h"
#include "log/log.h"
#include "shell/app_listener.h"
#include "shell/onboarding_window.h"
#include "shell/recording_window.h"
#include "shell/settings_window.h"
#include "shell/shortcuts_listener.h"
#include "shell/permissions_listener.h"
#include "state/processor.h"
#include "state/state.h"
#include "shell/window_state_cache.h"

namespace dravik {
namespace {

auto& log() {
  static auto logger = module_logger("dravik_lib::setup");
  return *logger;
}

struct Registered {
  std::mutex mutex;
  std::vector<std::string> names;
};

Registered& registered() {
  static Registered r;
  return r;
}

void note_listener(std::string name) {
  std::lock_guard lock(registered().mutex);
  registered().names.push_back(std::move(name));
}

void register_listener(std::string name, ListenerCallback callback) {
  note_listener(name);
  add_listener(std::move(name), std::move(callback));
}

}  // namespace

std::vector<std::string> registered_listeners() {
  std::lock_guard lock(registered().mutex);
  return registered().names;
}

FirstWindow first_window(const AppStateContext& state, bool for_second_launch) {
  if (!state.input_device || !state.transcription_model || !state.conversation_model ||
      !state.account_context.account.token) {
    return FirstWindow::Onboarding;
  }
  if (for_second_launch || state.settings_window_context.open_settings_on_start) {
    return FirstWindow::Settings;
  }
  return FirstWindow::None;
}

Status setup_app(platform::Shell& app, const SetupOptions& options) {
  load_window_state_cache();
  set_state_app_handle(app);
  if (Status loaded = load_app_state(); !loaded.ok()) {
    // Not a fault of the program: the caller ends the start plainly, no crash report.
    return make_error("Failed to load context from store: " + loaded.error());
  }

  AppStateContext state = get_state();
  set_crash_user(state.account_context.account.email.value_or("email_not_set"));

  start_processor(app);

  note_listener("app");
  if (Status started = start_app_processor(app, {options.icon_file, options.quit}); !started.ok()) {
    fatal_error(log(), "Failed to start app processor: " + started.error());
  }

  // The listeners whose features exist, in the order the processor calls them.
  register_listener("recording_window", handle_recording_window_event);
  register_listener("settings_window", handle_settings_window_event);
  register_listener("onboarding_window", handle_onboarding_window_event);
  note_listener("shortcuts");
  if (Status started = start_keybinds_processor(app, *options.keys); !started.ok()) {
    fatal_error(log(), "Failed to start keybinds processor: " + started.error());
  }
  register_listener("permissions", handle_permissions_event);

  std::error_code error;
  std::filesystem::create_directories(options.cache_dir / "audio", error);
  if (error) fatal_error(log(), "Failed to create audio dir: " + error.message());

  switch (first_window(get_state(), false)) {
    case FirstWindow::Onboarding:
      if (!send_event(events::OpenOnboarding{}).ok()) {
        fatal_error(log(), "Failed to process open onboarding window event");
      }
      break;
    case FirstWindow::Settings:
      if (!send_event(events::OpenSettings{}).ok()) {
        fatal_error(log(), "Failed to process open settings window event");
      }
      break;
    case FirstWindow::None:
      break;
  }

  std::string names;
  for (const std::string& name : registered_listeners()) {
    names += names.empty() ? name : ", " + name;
  }
  log().info("Setup finished; listeners: {}", names);
  return Ok{};
}

}  // namespace dravik
