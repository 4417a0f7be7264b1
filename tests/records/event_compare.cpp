/*
 * Backs EXPECT_PRED_FORMAT2, which passes the two expressions' source texts first and then their
 * values; the debug texts are built only when the events differ.
 */
#include "records/event_compare.h"

namespace dravik::testing {

::testing::AssertionResult events_equal(const char* a_text, const char* b_text, const Event& a,
                                        const Event& b) {
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "Expected equality of these values:\n  " << a_text
                                       << "\n    Which is: " << event_debug_text(a) << "\n  "
                                       << b_text << "\n    Which is: " << event_debug_text(b);
}

}  // namespace dravik::testing
