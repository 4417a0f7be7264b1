#pragma once

// Once per process: a private home, the real state and event processor on a shell without
// windows, the listeners under test and a probe that keeps every event delivered. Each test
// starts from the default state with a fresh state subscription.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/processor.h"
#include "state/state.h"
#include "state/state_subscription.h"

namespace dravik::testing {

class ListenerTest : public ::testing::Test {
 protected:
  using Listeners = std::vector<std::pair<std::string, ListenerCallback>>;
  // Registers `listeners` (the first call in the process only), then the probe. `prepare`
  // sees the private home before the processor starts.
  static void start(Listeners listeners,
                    const std::function<void(const std::filesystem::path& home)>& prepare = {});
  void SetUp() override;
  void TearDown() override;

  // Posts and waits until the event has passed every listener.
  static void post_and_settle(Event event);
  // Waits until every event posted before has been handled.
  static void settle();
  // Waits (up to 20 s) for a delivered event, from the `from`th of this test on, that `match`
  // accepts.
  static std::optional<Event> wait_for_event(const std::function<bool(const Event&)>& match,
                                             std::size_t from = 0);
  static bool wait_for(const std::function<bool()>& condition);
  static std::vector<Event> delivered();
  // The shell without windows that the processor runs on, and the private home's root.
  static AppHandle& shell();
  static std::filesystem::path home();
  // The listener errors logged since the test began.
  static std::vector<std::string> listener_errors();

  // Every patch operation the subscription received since the last call: made to wait for a
  // marker update of its own, so all earlier updates have been sent.
  std::vector<PatchOperation> patches();

 private:
  static void settle_once();
  std::unique_ptr<StateSubscription> subscription_;
};

}  // namespace dravik::testing
