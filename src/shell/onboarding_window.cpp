#include "shell/onboarding_window.h"

#include <optional>
#include <string>
#include <utility>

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

// A download the person asks for on the onboarding's model page is the model they mean to
// dictate with; a model they choose themselves meanwhile stands.
void follow_transcription_model_downloads(const Event& event, bool open) {
  // Read only for the two events that look at it: every event of the app passes here.
  auto awaited = [] { return get_state().onboarding_window_context.choose_when_downloaded; };
  auto await = [](std::optional<std::string> model) {
    update_state([&](AppStateContext& s) {
      s.onboarding_window_context.choose_when_downloaded = std::move(model);
    });
  };
  if (const auto* asked = std::get_if<events::ActionDownloadTranscriptionModel>(&event)) {
    if (open) await(asked->value);
  } else if (const auto* done = std::get_if<events::DownloadTranscriptionModelSuccess>(&event)) {
    if (awaited() != done->value) return;
    await(std::nullopt);
    // A processor that has stopped has no one left to dictate.
    (void)send_event(events::ActionChangeTranscriptionModel{done->value});
  } else if (const auto* chosen = std::get_if<events::ActionChangeTranscriptionModel>(&event)) {
    const std::optional<std::string> waiting = awaited();
    if (waiting && waiting != chosen->value) await(std::nullopt);
  }
}

}  // namespace

void start_onboarding_from_its_beginning() {
  update_state([](AppStateContext& s) {
    if (s.onboarding_window_context.state == WindowVisibility::Closed) {
      s.onboarding_window_context.route.reset();
    }
  });
}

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
    update_state([](AppStateContext& s) {
      s.onboarding_window_context.state = WindowVisibility::Closed;
      s.onboarding_window_context.route.reset();
    });
    // The settings window follows; a processor that has stopped has no one to show it to.
    (void)send_event(events::OpenSettings{});
  } else if (const auto* moved = std::get_if<events::ActionChangeOnboardingRoute>(&event)) {
    // Only the open page moves on; a late word from a page that was closed is not a step.
    if (!open) return Ok{};
    update_state([&](AppStateContext& s) { s.onboarding_window_context.route = moved->value; });
  } else {
    follow_transcription_model_downloads(event, open);
  }
  return Ok{};
}

}  // namespace dravik
