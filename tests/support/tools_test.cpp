/*
 * Checks require_tool with a program that exists and with one that does not.
 */
#include "support/tools.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace dravik::testing {
namespace {

TEST(RequireTool, PassesForAProgramInPath) {
  EXPECT_TRUE(require_tool("sh", "dash"));
  EXPECT_TRUE(find_program("sh").has_value());
}

TEST(RequireTool, FailsTheTestNamingThePackageOfAMissingProgram) {
  // Expects exactly one failure, the one require_tool adds, and keeps it from failing this test.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_FALSE(require_tool("dravik-no-such-program", "dravik-no-such-package")),
      "install the Debian package 'dravik-no-such-package'");
}

}  // namespace
}  // namespace dravik::testing
