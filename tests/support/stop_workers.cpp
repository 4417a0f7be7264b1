// Test programs that start the event processor and the state's workers end them before the
// process does, in the order of the app's exit: no thread outlives main.
#include <gtest/gtest.h>

#include "state/processor.h"
#include "state/state.h"

namespace {

class StopWorkers final : public ::testing::Environment {
 public:
  void TearDown() override {
    dravik::stop_event_processor();
    dravik::stop_state_workers();
  }
};

[[maybe_unused]] ::testing::Environment* const stop_workers =
    ::testing::AddGlobalTestEnvironment(new StopWorkers);

}  // namespace
