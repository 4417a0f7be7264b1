#pragma once

// Once per process: the listener world (tests/support/listener_world.h) with the "account"
// and "releases" listeners.

#include "support/listener_world.h"

namespace dravik::testing {

class AccountTest : public ListenerTest {
 protected:
  static void SetUpTestSuite();
};

}  // namespace dravik::testing
