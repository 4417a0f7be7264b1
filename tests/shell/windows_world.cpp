/*
 * Puts the process-wide shell state into a known shape before a test and reads back the events it
 * caused. The fake shell is registered with the state and the processor once, and SetUp then
 * resets state and cache. Changes go in through set_state, and posted collects what the probe saw.
 */
#include "shell/windows_world.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/fake_shell.h"
#include "shell/window_state_cache.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/event_probe.h"
#include "support/temp_home.h"

namespace dravik::testing {

Persona test_persona(const std::string& id) {
  Persona persona;
  persona.id = id;
  persona.name = "Persona " + id;
  return persona;
}

void WindowsTest::SetUpTestSuite() {
  static bool started = false;
  // GoogleTest calls this once per suite, so a second fixture derived from this class would
  // otherwise start the processor again.
  if (started) return;
  started = true;
  // Both live for the process: the processor and the state keep them.
  static TempHome* home = new TempHome();
  (void)home;
  static FakeShell* app = new FakeShell();
  set_state_app_handle(*app);
  start_event_processor(*app);
  add_event_probe();
}

void WindowsTest::SetUp() {
  AppStateContext base = base_state();
  update_state([&](AppStateContext& state) { state = base; });
  update_window_state_cache([](WindowStateCache& cache) { cache = {}; });
  // Drains events left by the previous test or the reset above, so the test's first call returns
  // only its own.
  posted();
}

AppStateContext WindowsTest::base_state() {
  AppStateContext state = default_app_state_context();
  state.personas_context.personas = {test_persona("a"), test_persona("b"), test_persona("c")};
  state.active_persona.reset();
  return state;
}

void WindowsTest::set_state(const std::function<void(AppStateContext&)>& change) {
  update_state([&](AppStateContext& state) { change(state); });
}

std::vector<std::string> WindowsTest::posted() {
  EXPECT_TRUE(settle_probe()) << "the processor did not deliver the marker event";
  std::vector<std::string> names;
  for (const Event& event : take_probed_events()) names.emplace_back(event_name(event));
  return names;
}

}  // namespace dravik::testing
