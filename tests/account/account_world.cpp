/*
 * Starts the shared listener world with the account and releases handlers before a suite's tests.
 */
#include "account_world.h"

#include "account/account_listener.h"
#include "account/releases_listener.h"

namespace dravik::testing {

void AccountTest::SetUpTestSuite() {
  start(
      {{"account", account::handle_account_event}, {"releases", account::handle_releases_action}});
}

}  // namespace dravik::testing
