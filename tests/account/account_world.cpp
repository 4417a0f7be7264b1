#include "account_world.h"

#include <condition_variable>
#include <mutex>

#include "account/account_listener.h"
#include "account/releases_listener.h"
#include "platform/no_window_shell.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/temp_home.h"

namespace dravik::testing {
namespace {

struct Probe {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Event> events;
};

Probe& probe() {
  static Probe p;
  return p;
}

TempHome* home_folder = nullptr;
NoWindowShell* no_windows = nullptr;

}  // namespace

void AccountTest::SetUpTestSuite() {
  static bool started = false;
  if (started) return;
  started = true;
  home_folder = new TempHome();  // lives for the process, as the processor does
  no_windows = new NoWindowShell();
  set_state_app_handle(*no_windows);
  start_processor(*no_windows);
  add_listener("account", account::handle_account_event);
  add_listener("releases", account::handle_releases_action);
  add_listener("probe", [](Event event, AppHandle&) -> Status {
    std::lock_guard lock(probe().mutex);
    probe().events.push_back(std::move(event));
    probe().arrived.notify_all();
    return Ok{};
  });
}

void AccountTest::SetUp() {
  update_state([](AppStateContext& state) { state = default_app_state_context(); });
  std::lock_guard lock(probe().mutex);
  probe().events.clear();
}

AppHandle& AccountTest::shell() { return *no_windows; }
std::filesystem::path AccountTest::home() { return home_folder->root(); }

std::optional<Event> AccountTest::wait_for_event(const std::function<bool(const Event&)>& match) {
  std::unique_lock lock(probe().mutex);
  std::optional<Event> found;
  probe().arrived.wait_for(lock, std::chrono::seconds(20), [&] {
    for (const Event& event : probe().events) {
      if (match(event)) {
        found = event;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool AccountTest::wait_for(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::unique_lock lock(probe().mutex);
    probe().arrived.wait_for(lock, std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace dravik::testing
