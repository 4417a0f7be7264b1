#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/personas.h"
#include "state/app_state.h"

namespace dravik::testing {

// Once per process: a private home (the state's saves land there), the event
// processor and the state's handle on a fake shell, and a probe listener that keeps
// every event delivered. Each test starts from `base_state()` and an empty window
// state cache.
class WindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  // The default state with three personas "a", "b", "c" and none active.
  static AppStateContext base_state();
  static void set_state(const std::function<void(AppStateContext&)>& change);
  // The names of the events posted since the last call: a marker event is posted
  // and everything delivered before it is returned.
  static std::vector<std::string> posted();
};

Persona test_persona(const std::string& id);

}  // namespace dravik::testing
