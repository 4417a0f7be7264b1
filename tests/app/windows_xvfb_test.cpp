// The three windows as real GTK windows under Xvfb: the recorder's geometry
// reaching "window_state.json", the onboarding window closed by the window
// manager, and how the three look.
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/app_world.h"
#include "shell/onboarding_window.h"
#include "shell/recording_window.h"
#include "shell/window_state_cache.h"
#include "state/state.h"
#include "support/screen_pixel.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

using nlohmann::json;

class RealWindows : public AppWorldTest {};

// The toplevel GTK window of that inner size, as the window manager would see it.
GtkWindow* toplevel_of_size(int width, int height) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    int w = 0;
    int h = 0;
    gtk_window_get_size(window, &w, &h);
    if (w == width && h == height && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(all);
  return found;
}

TEST_F(RealWindows, ARecorderMoveLandsInTheWindowStateFile) {
  open_fresh(kRecorderWindowLabel, events::ActionOpenRecordingWindow{});
  const bool compact = get_state().recording_window_context.minimized;
  auto slot = [&] {
    WindowStateCache cache = window_state_cache();
    return compact ? cache.minimized_state : cache.maximized_state;
  };
  const WindowState before = slot();

  shell().set_position(kRecorderWindowLabel, {345, 267});
  ASSERT_TRUE(pump_until([&] { return slot().x == 345 && slot().y == 267; }))
      << "the move never reached the cache: x " << slot().x << " y " << slot().y;
  EXPECT_EQ(slot().prev_x, before.x);
  EXPECT_EQ(slot().prev_y, before.y);

  save_window_state_cache();
  const std::string text = read_file(user_cache_dir().value() / "window_state.json");
  EXPECT_EQ(text, window_state_cache_to_json(window_state_cache()));
  json saved = json::parse(text);
  const char* key = compact ? "minimized_state" : "maximized_state";
  EXPECT_EQ(saved[key]["x"], 345.0);
  EXPECT_EQ(saved[key]["y"], 267.0);

  // The next start places the recorder there.
  update_window_state_cache([](WindowStateCache& cache) { cache = {}; });
  load_window_state_cache();
  EXPECT_EQ(slot().x, 345);
  post_and_wait(events::ActionCloseRecordingWindow{});
  ASSERT_TRUE(
      pump_until([&] { return shell().is_visible(kRecorderWindowLabel).value() == false; }));
  shell().set_position(kRecorderWindowLabel, {0, 0});  // hidden: not recorded
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(slot().x, 345);
  post_and_wait(events::ActionRecording{});
  ASSERT_TRUE(pump_until([&] {
    Result<platform::PhysicalPosition> at = shell().inner_position(kRecorderWindowLabel);
    return at.ok() && at->x == 345 && at->y == 267;
  })) << "the recorder did not open at its remembered place";
}

TEST_F(RealWindows, OnboardingClosedByTheWindowManagerCanBeOpenedAgain) {
  update_state(
      [](AppStateContext& s) { s.onboarding_window_context.state = WindowVisibility::Closed; });
  open_fresh(kOnboardingWindowLabel, events::OpenOnboarding{});
  ASSERT_EQ(get_state().onboarding_window_context.state, WindowVisibility::Open);
  GtkWindow* window = nullptr;
  ASSERT_TRUE(pump_until([&] { return (window = toplevel_of_size(1200, 700)) != nullptr; }));

  // What the window manager's close button does: a delete event.
  gtk_window_close(window);
  ASSERT_TRUE(pump_until([&] { return !shell().window_exists(kOnboardingWindowLabel); }));
  EXPECT_TRUE(pump_until(
      [&] { return get_state().onboarding_window_context.state == WindowVisibility::Closed; }));

  open_fresh(kOnboardingWindowLabel, events::OpenOnboarding{});
  EXPECT_TRUE(shell().window_exists(kOnboardingWindowLabel));
  EXPECT_EQ(get_state().onboarding_window_context.state, WindowVisibility::Open);
}

TEST_F(RealWindows, TheThreeWindowsOnScreen) {
  update_state([](AppStateContext& s) {
    s.onboarding_window_context.state = WindowVisibility::Closed;
    s.recording_window_context.minimized = false;
  });
  // The recorder first, in its place: once it is there, nothing moves the other two, which a
  // recorder shown or moved over them would move aside.
  open_fresh("recorder", events::ActionOpenRecordingWindow{});
  shell().set_position("recorder", {40, 20});
  shell().set_size("recorder", {500, 400});
  ASSERT_TRUE(pump_until([] {
    Result<platform::PhysicalPosition> at = shell().inner_position("recorder");
    Result<platform::PhysicalSize> size = shell().inner_size("recorder");
    return at.ok() && at->x == 40 && at->y == 20 && size.ok() && size->width == 500 &&
           size->height == 400;
  })) << "the recorder did not reach its place";
  open_fresh("settings", events::OpenSettings{});
  open_fresh("onboarding", events::OpenOnboarding{});
  // Centred, onboarding would cover settings: set them side by side, clear of the recorder.
  shell().set_position("onboarding", {0, 430});
  shell().set_position("settings", {900, 40});

  EXPECT_TRUE(pump_until(
      [] {
        return screen_pixel(250, 250) == recorderColour &&
               screen_pixel(1500, 600) == settingsColour &&
               screen_pixel(400, 900) == onboardingColour;
      },
      std::chrono::seconds(10)))
      << "the pages' colours did not all reach the screen";

  // For a person to look at: DRAVIK_WINDOWS_SCREENSHOT=shot.png saves the whole screen.
  if (std::getenv("DRAVIK_WINDOWS_SCREENSHOT") != nullptr) pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(save_screen_if_asked("DRAVIK_WINDOWS_SCREENSHOT"));
  post_and_wait(events::ActionCloseRecordingWindow{});
  update_state([](AppStateContext& s) { s.recording_window_context.minimized = true; });
}

}  // namespace
}  // namespace dravik::testing
