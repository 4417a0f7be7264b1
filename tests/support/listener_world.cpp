/*
 * Runs listeners on one event processor shared by all tests in the process. start() sets that
 * world up once, SetUp() and TearDown() drain it and renew the per-test state, and the probe tells
 * the waiting helpers what has been delivered. patches() reads the state subscription up to a
 * marker it writes itself.
 */
#include "support/listener_world.h"
#include "records/models.h"

#include <stdlib.h>

#include <chrono>

#include "platform/no_window_shell.h"
#include "state/state_persistence.h"
#include "support/event_probe.h"
#include "support/store_support.h"
#include "support/temp_home.h"

namespace dravik::testing {
namespace {

// Not reset between tests, so each patches() call looks for a value of its own: patches-1, then
// patches-2.
int marker_count = 0;
TempHome* home_folder = nullptr;

}  // namespace

void ListenerTest::start(Listeners listeners,
                         const std::function<void(const std::filesystem::path& home)>& prepare) {
  // Later calls return at once, so their listeners and `prepare` are ignored.
  static bool started = false;
  if (started) return;
  started = true;
  clear_log_lines();             // installs the test's log sink before any logger writes
  home_folder = new TempHome();  // lives for the process, as the processor does
  if (prepare) prepare(home_folder->root());
  // The built-in models' endpoint: nothing listens there, and no test reaches beyond 127.0.0.1.
  set_service_api_base_url("http://127.0.0.1:1/api");
  set_state_app_handle(test_shell());
  start_event_processor(test_shell());
  for (auto& [name, callback] : listeners) add_listener(name, std::move(callback));
  add_event_probe();
}

void ListenerTest::SetUp() {
  // Drains events left from before first; handled later, they could change the state just reset or
  // land in the cleared logs.
  settle();
  update_state([](AppStateContext& state) { state = default_app_state_context(); });
  clear_probed_events();
  clear_log_lines();
  subscription_ = subscribe_state().first;
}

void ListenerTest::TearDown() {
  settle();
  subscription_.reset();
}

void ListenerTest::post_and_settle(Event event) {
  ASSERT_TRUE(send_event(std::move(event)).ok());
  settle();
}

void ListenerTest::settle() {
  // Twice: events posted while the first marker waited are handled before the second.
  for (int round = 0; round < 2; ++round) settle_once();
}

// ASSERT_TRUE returns from this function only, so settle() still runs its second round after a
// failed first one.
void ListenerTest::settle_once() { ASSERT_TRUE(settle_probe()); }

std::optional<Event> ListenerTest::wait_for_event(const std::function<bool(const Event&)>& match,
                                                  std::size_t from) {
  return wait_for_probed_event(match, from);
}

bool ListenerTest::wait_for(const std::function<bool()>& condition) {
  return wait_for_condition(condition);
}

std::vector<Event> ListenerTest::delivered() { return probed_events(); }

AppHandle& ListenerTest::shell() { return test_shell(); }
std::filesystem::path ListenerTest::home() { return home_folder->root(); }

std::vector<std::string> ListenerTest::listener_errors() {
  std::vector<std::string> out;
  const std::string prefix = "Error processing event: ";
  for (const std::string& line : log_lines()) {
    auto at = line.find(prefix);
    if (at != std::string::npos) out.push_back(line.substr(at + prefix.size()));
  }
  return out;
}

// Overwrites input_device and leaves the marker there, so a test that checks that field must read
// it before calling this.
std::vector<PatchOperation> ListenerTest::patches() {
  const std::string marker = "patches-" + std::to_string(++marker_count);
  update_state([&](AppStateContext& state) { state.input_device = marker; });
  std::vector<PatchOperation> out;
  while (auto message = subscription_->next()) {
    // std::get throws on any other kind of message.
    auto& patch = std::get<app_state_message::Patch>(*message);
    for (auto& op : patch.operations) {
      // Operations gathered so far are returned without the marker; any behind it in the same
      // patch are dropped.
      if (op.path == "/input_device" && op.value == marker) return out;
      out.push_back(std::move(op));
    }
  }
  ADD_FAILURE() << "the subscription ended";
  return out;
}

}  // namespace dravik::testing
