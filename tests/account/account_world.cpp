#include "account_world.h"

#include "account/account_listener.h"
#include "account/releases_listener.h"
#include "platform/no_window_shell.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/event_probe.h"
#include "support/temp_home.h"

namespace dravik::testing {
namespace {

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
  add_event_probe();
}

void AccountTest::SetUp() {
  update_state([](AppStateContext& state) { state = default_app_state_context(); });
  clear_probed_events();
}

AppHandle& AccountTest::shell() { return *no_windows; }
std::filesystem::path AccountTest::home() { return home_folder->root(); }

std::optional<Event> AccountTest::wait_for_event(const std::function<bool(const Event&)>& match) {
  return wait_for_probed_event(match);
}

bool AccountTest::wait_for(const std::function<bool()>& condition) {
  return wait_for_condition(condition);
}

}  // namespace dravik::testing
