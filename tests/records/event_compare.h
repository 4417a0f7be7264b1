#pragma once

// EXPECT_PRED_FORMAT2(testing::events_equal, a, b): the two events are equal; a failure shows
// both by their debug text. Compiled once, so the tests that compare events instantiate neither
// the comparison nor the test framework's printer for each of the variant's alternatives.

#include <gtest/gtest.h>

#include "records/events.h"

namespace dravik::testing {

::testing::AssertionResult events_equal(const char* a_text, const char* b_text, const Event& a,
                                        const Event& b);

}  // namespace dravik::testing
