// The settings and onboarding windows' listeners and the settings close handler,
// against the fake shell.
#include "shell/fake_shell.h"
#include "shell/onboarding_window.h"
#include "shell/settings_window.h"
#include "shell/windows_world.h"
#include "state/state.h"
#include "support/event_probe.h"

namespace dravik::testing {
namespace {

using Strings = std::vector<std::string>;

// Both listeners write to the one shared state and act on the shell they are given. A test
// therefore has to bring the state and the shell's windows into agreement itself before it sends
// an event.
class SettingsAndOnboarding : public WindowsTest {
 protected:
  FakeShell shell;
};

// Each call reads the state again, so the value is the one after the latest event and not a copy
// taken earlier.
WindowVisibility settings_state() { return get_state().settings_window_context.state; }
WindowVisibility onboarding_state() { return get_state().onboarding_window_context.state; }

// These options are the same for both windows; label, page, title and size are checked by the
// callers. The window is created invisible, and the listener shows it in a later step. It is
// centred and has no position, unlike the recorder, which is built at its remembered place.
void expect_built_like_the_table(const platform::WindowOptions& options) {
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.visible);
  EXPECT_TRUE(options.transparent);
  EXPECT_FALSE(options.decorations);
  EXPECT_FALSE(options.always_on_top);
  EXPECT_TRUE(options.centered);
  EXPECT_TRUE(options.focused);
  EXPECT_FALSE(options.position.has_value());
}

// The state and the window's existence are given separately, because they can disagree: minimising
// without a window builds one while the state stays Closed.
struct SettingsRow {
  const char* name;
  Strings other_windows;  // besides the settings window
  bool settings_window;   // exists before the event
  WindowVisibility state;
  Event event;
  WindowVisibility state_after;
  bool window_after;
  Strings ops;
};

// OpenSettings acts even when the state is already Open, so a window that is covered or minimized
// comes back to the front. Closing destroys the window instead of hiding it as the recorder does.
// Closing or minimising without a window first builds one, which is why a "create" comes before
// the "close" there.
TEST_F(SettingsAndOnboarding, SettingsListener) {
  const auto open = WindowVisibility::Open;
  const auto closed = WindowVisibility::Closed;
  const SettingsRow rows[] = {
      {"open_builds_and_shows",
       {},
       false,
       closed,
       events::OpenSettings{},
       open,
       true,
       {"create settings 1000x670", "show settings", "focus settings", "unminimize settings"}},
      {"open_again_shows_again",
       {},
       true,
       open,
       events::OpenSettings{},
       open,
       true,
       {"show settings", "focus settings", "unminimize settings"}},
      {"close_the_only_window_destroys_it",
       {},
       true,
       open,
       events::CloseSettings{},
       closed,
       false,
       {"close settings"}},
      {"close_without_window_builds_then_closes",
       {},
       false,
       open,
       events::CloseSettings{},
       closed,
       false,
       {"create settings 1000x670", "close settings"}},
      {"close_beside_the_recorder_destroys",
       {"recorder"},
       true,
       open,
       events::CloseSettings{},
       closed,
       false,
       {"close settings"}},
      {"minimise_without_window_builds_it_hidden",
       {},
       false,
       closed,
       events::MinimizeSettings{},
       closed,
       true,
       {"create settings 1000x670", "minimize settings"}},
      {"other_event", {}, true, open, events::OpenOnboarding{}, open, true, {}},
  };
  for (const SettingsRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeShell fake;
    for (const auto& label : row.other_windows) fake.add_window(label, {110, 25}, true);
    if (row.settings_window) {
      // Built through the listener, so that its close handler is in place.
      ASSERT_TRUE(handle_settings_window_event(events::OpenSettings{}, fake).ok());
      // Building the window has logged its own operations, and the row lists only those of its
      // event.
      fake.ops.clear();
    }
    // This has to come after the window is built, since the OpenSettings used for that has already
    // set the state to Open.
    set_state([&](AppStateContext& s) { s.settings_window_context.state = row.state; });
    ASSERT_TRUE(handle_settings_window_event(row.event, fake).ok());
    EXPECT_EQ(settings_state(), row.state_after);
    EXPECT_EQ(fake.window_exists(kSettingsWindowLabel), row.window_after);
    EXPECT_EQ(fake.ops, row.ops);
    if (row.window_after) {
      // A closed state with an existing window is allowed only if the window is hidden, as after
      // minimising without a window. The operation list alone would not show this.
      EXPECT_FALSE(fake.windows.at(kSettingsWindowLabel).visible && row.state_after == closed)
          << "a closed settings window is not left on screen";
    }
  }
}

TEST_F(SettingsAndOnboarding, SettingsWindowIsBuiltLikeTheTable) {
  ASSERT_TRUE(handle_settings_window_event(events::OpenSettings{}, shell).ok());
  const platform::WindowOptions& options = shell.windows.at(kSettingsWindowLabel).options;
  EXPECT_EQ(options.label, "settings");
  EXPECT_EQ(options.page, "settings.html");
  EXPECT_EQ(options.title, "Settings");
  EXPECT_EQ(options.inner_size.width, 1000);
  EXPECT_EQ(options.inner_size.height, 670);
  expect_built_like_the_table(options);
}

TEST_F(SettingsAndOnboarding, OpenSettingsOnStartFollowsTheEvent) {
  // The value goes off, on and off again, so both directions of the change are seen, whatever the
  // state held before. The setting concerns the next start and must not open a window now.
  for (bool flag : {false, true, false}) {
    ASSERT_TRUE(
        handle_settings_window_event(events::ActionChangeOpenSettingsOnStart{flag}, shell).ok());
    EXPECT_EQ(get_state().settings_window_context.open_settings_on_start, flag);
  }
  EXPECT_TRUE(shell.ops.empty());
}

TEST_F(SettingsAndOnboarding, ClosingTheSettingsWindowByTheWindowManager) {
  // Alone or beside another window: destroyed, recorded closed, and the next OpenSettings
  // builds a new one.
  for (bool beside_recorder : {false, true}) {
    SCOPED_TRACE(beside_recorder ? "beside the recorder" : "alone");
    FakeShell fake;
    // The recorder is added hidden: it exists beside the settings window without being on screen.
    if (beside_recorder) fake.add_window("recorder", {110, 25}, false);
    ASSERT_TRUE(handle_settings_window_event(events::OpenSettings{}, fake).ok());
    fake.ops.clear();
    // This close does not come from the listener, so the shell logs no operation for it. The
    // Closed state can only come from the close handler attached when the window was built.
    fake.manager_close(kSettingsWindowLabel);
    EXPECT_TRUE(fake.ops.empty());
    EXPECT_FALSE(fake.window_exists(kSettingsWindowLabel));
    EXPECT_EQ(settings_state(), WindowVisibility::Closed);
    ASSERT_TRUE(handle_settings_window_event(events::OpenSettings{}, fake).ok());
    // The operations were empty after the manager's close, so the first entry belongs to the
    // second OpenSettings and must be a new build, not the showing of an old window.
    EXPECT_EQ(fake.ops.front(), "create settings 1000x670");
    EXPECT_EQ(settings_state(), WindowVisibility::Open);
  }
}

struct OnboardingRow {
  const char* name;
  WindowVisibility state;
  bool window;
  Event event;
  WindowVisibility state_after;
  Strings ops;
  Strings posted;
  // The route the person had reached, before and after the event.
  std::optional<std::string> route = std::nullopt;
  std::optional<std::string> route_after = std::nullopt;
};

// Unlike the settings, this listener looks at the state first: opening when open, and closing or
// finishing when closed, do nothing. Closing keeps the route, so the person can go on from
// "/personas" later, while finishing forgets it. Finishing does not open the settings itself but
// posts OpenSettings for their own listener. A route reported while the onboarding is closed is
// ignored, so it cannot overwrite the one that was kept.
TEST_F(SettingsAndOnboarding, OnboardingListener) {
  const OnboardingRow rows[] = {
      {"open_builds_and_shows",
       WindowVisibility::Closed,
       false,
       events::OpenOnboarding{},
       WindowVisibility::Open,
       {"create onboarding 1200x700", "show onboarding", "focus onboarding",
        "unminimize onboarding"},
       {}},
      {"open_while_open_does_nothing",
       WindowVisibility::Open,
       true,
       events::OpenOnboarding{},
       WindowVisibility::Open,
       {},
       {}},
      {"close_while_open",
       WindowVisibility::Open,
       true,
       events::CloseOnboarding{},
       WindowVisibility::Closed,
       {"close onboarding"},
       {}},
      {"close_while_closed_does_nothing",
       WindowVisibility::Closed,
       false,
       events::CloseOnboarding{},
       WindowVisibility::Closed,
       {},
       {}},
      {"finish_closes_and_opens_settings",
       WindowVisibility::Open,
       true,
       events::FinishOnboarding{},
       WindowVisibility::Closed,
       {"close onboarding"},
       {"OpenSettings"}},
      {"finish_while_closed_does_nothing",
       WindowVisibility::Closed,
       false,
       events::FinishOnboarding{},
       WindowVisibility::Closed,
       {},
       {}},
      {"other_event",
       WindowVisibility::Open,
       true,
       events::OpenSettings{},
       WindowVisibility::Open,
       {},
       {}},
      {"a_route_reached_is_kept",
       WindowVisibility::Open,
       true,
       events::ActionChangeOnboardingRoute{"/personas"},
       WindowVisibility::Open,
       {},
       {},
       "/transcription-run",
       "/personas"},
      {"a_route_from_a_closed_page_is_no_step",
       WindowVisibility::Closed,
       false,
       events::ActionChangeOnboardingRoute{"/personas"},
       WindowVisibility::Closed,
       {},
       {},
       "/login",
       "/login"},
      {"open_keeps_the_route",
       WindowVisibility::Closed,
       false,
       events::OpenOnboarding{},
       WindowVisibility::Open,
       {"create onboarding 1200x700", "show onboarding", "focus onboarding",
        "unminimize onboarding"},
       {},
       "/personas",
       "/personas"},
      {"close_leaves_it_unfinished",
       WindowVisibility::Open,
       true,
       events::CloseOnboarding{},
       WindowVisibility::Closed,
       {"close onboarding"},
       {},
       "/personas",
       "/personas"},
      {"finish_forgets_the_route",
       WindowVisibility::Open,
       true,
       events::FinishOnboarding{},
       WindowVisibility::Closed,
       {"close onboarding"},
       {"OpenSettings"},
       "/onboarding-finished",
       std::nullopt},
  };
  for (const OnboardingRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeShell fake;
    if (row.window) {
      // The state has to be Closed before the window can be built through the listener. The row
      // before may have left it Open, and OpenOnboarding would then do nothing and the row would
      // start without its window.
      set_state(
          [](AppStateContext& s) { s.onboarding_window_context.state = WindowVisibility::Closed; });
      ASSERT_TRUE(handle_onboarding_window_event(events::OpenOnboarding{}, fake).ok());
      fake.ops.clear();
    }
    // The row's own state and route are set last, after the build has put the state to Open.
    set_state([&](AppStateContext& s) {
      s.onboarding_window_context.state = row.state;
      s.onboarding_window_context.route = row.route;
    });
    ASSERT_TRUE(handle_onboarding_window_event(row.event, fake).ok());
    EXPECT_EQ(onboarding_state(), row.state_after);
    EXPECT_EQ(get_state().onboarding_window_context.route, row.route_after);
    EXPECT_EQ(fake.ops, row.ops);
    EXPECT_EQ(posted(), row.posted);
  }
}

// The tray's entry starts a closed onboarding at its welcome page; an open one stays where it is.
TEST_F(SettingsAndOnboarding, TheTrayEntryStartsAClosedOnboardingFromItsBeginning) {
  for (WindowVisibility window : {WindowVisibility::Closed, WindowVisibility::Open}) {
    SCOPED_TRACE(window == WindowVisibility::Open ? "open" : "closed");
    // Both cases start from the same route, so the window's state alone decides whether it is
    // forgotten.
    set_state([&](AppStateContext& s) {
      s.onboarding_window_context.state = window;
      s.onboarding_window_context.route = "/personas";
    });
    // The call takes no shell and so works on the state alone. An empty route is what stands for
    // the beginning.
    start_onboarding_from_its_beginning();
    EXPECT_EQ(
        get_state().onboarding_window_context.route,
        window == WindowVisibility::Open ? std::optional<std::string>("/personas") : std::nullopt);
  }
}

// The events are handled in order within one onboarding, and the expected list holds only changes
// of the model. Its entries are optional because the value carried by that event is optional.
struct DownloadChoiceRow {
  const char* name;
  WindowVisibility onboarding;
  std::vector<Event> events;
  std::vector<std::optional<std::string>> chosen;  // the ActionChangeTranscriptionModel posted
};

// A model the person asks to download during the onboarding becomes the transcription model once
// it has arrived; until then nothing is chosen, so the earlier choice keeps dictating.
TEST_F(SettingsAndOnboarding, ADownloadAskedForDuringTheOnboardingIsChosenOnceItArrives) {
  const std::string tiny = "ggml-tiny.bin";
  const std::string base = "ggml-base.bin";
  using events::ActionChangeTranscriptionModel;
  using events::ActionDownloadTranscriptionModel;
  using events::DownloadTranscriptionModelError;
  using events::DownloadTranscriptionModelSuccess;
  // Only the model asked for last is waited for: if tiny and then base are asked for, the arrival
  // of tiny does nothing and that of base posts base. The wait ends once the model has been
  // posted, so a second success for tiny posts nothing more, and it also ends when another model
  // is chosen by hand. Finishing the onboarding does not end it, but a download asked for while
  // the onboarding is closed never starts it.
  const DownloadChoiceRow rows[] = {
      {"chosen_once_it_arrives",
       WindowVisibility::Open,
       {ActionDownloadTranscriptionModel{tiny}, DownloadTranscriptionModelSuccess{tiny},
        DownloadTranscriptionModelSuccess{tiny}},
       {tiny}},
      {"not_while_it_downloads",
       WindowVisibility::Open,
       {ActionDownloadTranscriptionModel{tiny}},
       {}},
      {"a_failed_download_asked_again_is_chosen",
       WindowVisibility::Open,
       {ActionDownloadTranscriptionModel{tiny}, DownloadTranscriptionModelError{tiny, "reset"},
        ActionDownloadTranscriptionModel{tiny}, DownloadTranscriptionModelSuccess{tiny}},
       {tiny}},
      {"asked_for_outside_the_onboarding",
       WindowVisibility::Closed,
       {ActionDownloadTranscriptionModel{tiny}, DownloadTranscriptionModelSuccess{tiny}},
       {}},
      {"another_model_arriving",
       WindowVisibility::Open,
       {ActionDownloadTranscriptionModel{tiny}, DownloadTranscriptionModelSuccess{base}},
       {}},
      {"the_last_one_asked_for",
       WindowVisibility::Open,
       {ActionDownloadTranscriptionModel{tiny}, ActionDownloadTranscriptionModel{base},
        DownloadTranscriptionModelSuccess{tiny}, DownloadTranscriptionModelSuccess{base}},
       {base}},
      {"a_model_chosen_meanwhile_stands",
       WindowVisibility::Open,
       {ActionDownloadTranscriptionModel{tiny}, ActionChangeTranscriptionModel{"use_mistral"},
        DownloadTranscriptionModelSuccess{tiny}},
       {}},
      {"also_when_the_onboarding_was_finished_meanwhile",
       WindowVisibility::Open,
       {ActionDownloadTranscriptionModel{tiny}, events::FinishOnboarding{},
        DownloadTranscriptionModelSuccess{tiny}},
       {tiny}},
  };
  for (const DownloadChoiceRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeShell fake;
    set_state([&](AppStateContext& s) {
      // The whole context is replaced, including its third field, so a download that an earlier
      // row was still waiting for cannot carry over into this one.
      s.onboarding_window_context = {row.onboarding, "/transcription-models", std::nullopt};
    });
    for (const Event& event : row.events) {
      ASSERT_TRUE(handle_onboarding_window_event(event, fake).ok());
    }
    // The posted events are collected only after the probe has settled. Read too early, a row that
    // expects no choice could pass although one was still on its way.
    ASSERT_TRUE(settle_probe());
    std::vector<std::optional<std::string>> chosen;
    for (const Event& event : take_probed_events()) {
      // Other events may have been posted as well, such as the OpenSettings that follows
      // FinishOnboarding, so only changes of the model are picked out. Their order and number
      // still count.
      if (const auto* change = std::get_if<ActionChangeTranscriptionModel>(&event)) {
        chosen.push_back(change->value);
      }
    }
    EXPECT_EQ(chosen, row.chosen);
    // The listener posts the change and leaves the state to whoever handles that event. The model
    // in the state must therefore still be the earlier one, even in the rows where a choice was
    // posted.
    EXPECT_EQ(get_state().transcription_model, "use_openai") << "the listener only asks";
  }
}

// The options are read from a window built by the listener, so this checks what OpenOnboarding
// really passes to the shell.
TEST_F(SettingsAndOnboarding, OnboardingWindowIsBuiltLikeTheTable) {
  ASSERT_TRUE(handle_onboarding_window_event(events::OpenOnboarding{}, shell).ok());
  const platform::WindowOptions& options = shell.windows.at(kOnboardingWindowLabel).options;
  EXPECT_EQ(options.label, "onboarding");
  EXPECT_EQ(options.page, "onboarding.html");
  EXPECT_EQ(options.title, "Dravik");
  EXPECT_EQ(options.inner_size.width, 1200);
  EXPECT_EQ(options.inner_size.height, 700);
  expect_built_like_the_table(options);
}

TEST_F(SettingsAndOnboarding, OnboardingClosedByTheWindowManagerCanOpenAgain) {
  ASSERT_TRUE(handle_onboarding_window_event(events::OpenOnboarding{}, shell).ok());
  ASSERT_EQ(onboarding_state(), WindowVisibility::Open);
  // The state must follow a close that the listener did not ask for. If it stayed Open, the next
  // OpenOnboarding would count as a repeat and do nothing, and the onboarding could not be brought
  // back.
  shell.manager_close(kOnboardingWindowLabel);
  EXPECT_FALSE(shell.window_exists(kOnboardingWindowLabel));
  EXPECT_EQ(onboarding_state(), WindowVisibility::Closed);

  // Without this the list would still begin with the first build, and the check for a second
  // "create" would pass even if no new window were made.
  shell.ops.clear();
  ASSERT_TRUE(handle_onboarding_window_event(events::OpenOnboarding{}, shell).ok());
  EXPECT_EQ(shell.ops.front(), "create onboarding 1200x700");
  EXPECT_EQ(onboarding_state(), WindowVisibility::Open);
}

}  // namespace
}  // namespace dravik::testing
