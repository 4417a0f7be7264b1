#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/shell_gtk.h"
#include "records/events.h"

namespace dravik::testing {

// The application's windows on the real shell, once per test process: Xvfb and a
// PulseAudio daemon, a private home, the GTK shell (this thread is its main
// thread) with the six IPC commands and a test command `report`, the event
// processor with the recorder, settings, onboarding and permissions listeners and
// a probe that keeps the names of the events delivered.
//
// The pages "recorder.html", "settings.html" and "onboarding.html" are test pages
// of one colour each (recorderColour, settingsColour, onboardingColour). Their
// script offers:
//   call(tag, cmd, args)   invokes cmd and reports {tag, ok} or {tag, err}
//   subscribe(tag)         subscribes to the state; after every message it reports
//                          {tag: tag + "-state", kinds: [...], state: the state it
//                          holds}, Patch messages applied in order to the state held
//   listen(tag)            listens for audio blocks and reports
//                          {tag: tag + "-audio", blocks} after every block
// and reports "ready" once loaded. "frames.html" is a hostile page under the app's policy
// (see app_world.cpp).
class AppWorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static platform::GtkShell& shell();
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  static void pump_for(std::chrono::milliseconds duration);
  // The longest single turn of the main loop in pump_until since the last reset: how long
  // the interface stood still.
  static std::chrono::microseconds longest_turn();
  static void reset_longest_turn();

  // Posts an event and pumps until the probe has seen it.
  static void post_and_wait(Event event);
  // The names of the events delivered since the last call (a marker event goes
  // through first).
  static std::vector<std::string> delivered();

  // Opens the window through `open` (its listener builds it) with a fresh page:
  // one that existed already is reloaded. Its earlier reports are forgotten.
  static void open_fresh(const std::string& label, Event open);
  // Waits until the window's page has reported "ready".
  static bool wait_until_ready(const std::string& label);
  static void run_script(const std::string& label, const std::string& script);
  // The first report carrying `tag` since the test began, waiting for it; null on time-out.
  static nlohmann::json wait_for_tag(const std::string& label, const std::string& tag);
  // The newest report carrying `tag`, or null.
  static nlohmann::json latest(const std::string& label, const std::string& tag);
  static void forget_reports(const std::string& label);
};

inline constexpr std::array<int, 3> recorderColour{200, 40, 40};
inline constexpr std::array<int, 3> settingsColour{40, 160, 80};
inline constexpr std::array<int, 3> onboardingColour{40, 90, 220};

// The state as the pages receive it.
nlohmann::json current_state_json();

}  // namespace dravik::testing
