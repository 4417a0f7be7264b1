#include "shell/windows_world.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/fake_shell.h"
#include "shell/window_state_cache.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/temp_home.h"

namespace dravik::testing {
namespace {

struct Probe {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> names;
  std::vector<std::string> markers;
  int next_marker = 0;
};

Probe& probe() {
  static Probe instance;
  return instance;
}

}  // namespace

Persona test_persona(const std::string& id) {
  Persona persona;
  persona.id = id;
  persona.name = "Persona " + id;
  return persona;
}

void WindowsTest::SetUpTestSuite() {
  static bool started = false;
  if (started) return;
  started = true;
  // Both live for the process: the processor and the state keep them.
  static TempHome* home = new TempHome();
  (void)home;
  static FakeShell* app = new FakeShell();
  set_state_app_handle(*app);
  start_processor(*app);
  add_listener("probe", [](Event event, AppHandle&) -> Status {
    std::lock_guard lock(probe().mutex);
    if (const auto* marker = std::get_if<events::ActionRemoveError>(&event);
        marker != nullptr && marker->value.starts_with("marker-")) {
      probe().markers.push_back(marker->value);
    } else {
      probe().names.emplace_back(event_name(event));
    }
    probe().arrived.notify_all();
    return Ok{};
  });
}

void WindowsTest::SetUp() {
  AppStateContext base = base_state();
  update_state([&](AppStateContext& state) { state = base; });
  update_window_state_cache([](WindowStateCache& cache) { cache = {}; });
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
  std::string marker;
  {
    std::lock_guard lock(probe().mutex);
    marker = "marker-" + std::to_string(probe().next_marker++);
  }
  Status sent = send_event(events::ActionRemoveError{marker});
  EXPECT_TRUE(sent.ok()) << sent.error();
  std::unique_lock lock(probe().mutex);
  bool arrived = probe().arrived.wait_for(lock, std::chrono::seconds(10), [&] {
    return !probe().markers.empty() && probe().markers.back() == marker;
  });
  EXPECT_TRUE(arrived) << "the processor did not deliver the marker event";
  std::vector<std::string> names = std::move(probe().names);
  probe().names.clear();
  return names;
}

}  // namespace dravik::testing
