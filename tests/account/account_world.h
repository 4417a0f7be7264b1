#pragma once

// Once per process: a private home, the real state and event processor on a shell without
// windows, the "account", "update" and "releases" listeners, and a probe that keeps every
// event delivered. Each test starts from the default state.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "records/events.h"
#include "state/processor.h"

namespace dravik::testing {

class AccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static AppHandle& shell();
  static std::filesystem::path home();
  // Waits (up to 20 s) for a delivered event that `match` accepts.
  static std::optional<Event> wait_for_event(const std::function<bool(const Event&)>& match);
  // Waits (up to 20 s) until `condition` holds.
  static bool wait_for(const std::function<bool()>& condition);
};

}  // namespace dravik::testing
