#include "shell/onboarding_window.h"

#include <string>

#include "state/state.h"

namespace dravik {
namespace {

void set_onboarding_window_open(bool open) {
  update_state([&](AppStateContext& s) {
    s.onboarding_window_context.state = open ? WindowVisibility::Open : WindowVisibility::Closed;
  });
}

// Fails only when the main thread does not answer (a busy or ended loop): the
// event is then reported to the processor, not the end of the application.
Status get_or_create_onboarding_window(AppHandle& app) {
  if (app.window_exists(kOnboardingWindowLabel)) return Ok{};
  Status built = app.create_window(page_window_options(kOnboardingWindow));
  if (!built) return make_error("Failed to create onboarding window: " + built.error());
  // However the window goes (also by the window manager's close), it is
  // recorded closed, so that OpenOnboarding can open it again.
  app.add_window_event_handler(kOnboardingWindowLabel, [](const platform::WindowEvent& event) {
    if (std::holds_alternative<platform::WindowDestroyed>(event)) set_onboarding_window_open(false);
  });
  return Ok{};
}

}  // namespace

Status handle_onboarding_window_event(const Event& event, AppHandle& app) {
  const bool open = get_state().onboarding_window_context.state == WindowVisibility::Open;
  if (std::holds_alternative<events::OpenOnboarding>(event)) {
    if (open) return Ok{};
    if (Status built = get_or_create_onboarding_window(app); !built) return built;
    app.show(kOnboardingWindowLabel);
    app.set_focus(kOnboardingWindowLabel);
    app.unminimize(kOnboardingWindowLabel);
    set_onboarding_window_open(true);
  } else if (std::holds_alternative<events::CloseOnboarding>(event)) {
    if (!open) return Ok{};
    if (Status built = get_or_create_onboarding_window(app); !built) return built;
    app.close(kOnboardingWindowLabel);
    set_onboarding_window_open(false);
  } else if (std::holds_alternative<events::FinishOnboarding>(event)) {
    if (!open) return Ok{};
    if (Status built = get_or_create_onboarding_window(app); !built) return built;
    app.close(kOnboardingWindowLabel);
    set_onboarding_window_open(false);
    // The settings window follows; a processor that has stopped has no one to show it to.
    (void)send_event(events::OpenSettings{});
  }
  return Ok{};
}

}  // namespace dravik
