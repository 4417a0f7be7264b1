// The one canceller of superseded work.

#include <gtest/gtest.h>

#include <optional>

#include "conversation/generation.h"

namespace dravik::testing {
namespace {

using conversation::Generation;
using conversation::GenerationCanceller;

// Moving the generation on cancels the requests of the generation it leaves by the time the
// move returns, so a reset never waits for a slow peer; a request that has ended is not touched.
TEST(GenerationCancellerTest, MovingTheGenerationOnCancelsItsRequestsAtOnce) {
  struct Row {
    const char* name;
    bool made_for_older;     // the request belongs to a generation already left behind
    bool ended_before_move;  // the request ended before the generation moved on
    bool cancelled_when_made;
    bool cancelled_after_move;
  };
  const Row rows[] = {
      {"a request of the current generation", false, false, false, true},
      {"a request of a superseded generation", true, false, true, true},
      {"a request that ended before the move", false, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Generation current = conversation::advance_generation();
    llm::CancelToken token;
    llm::CancelToken sibling;  // a second request of the same generation
    std::optional<GenerationCanceller> canceller;
    std::optional<GenerationCanceller> sibling_canceller;
    canceller.emplace(row.made_for_older ? current - 1 : current, token);
    sibling_canceller.emplace(row.made_for_older ? current - 1 : current, sibling);
    EXPECT_EQ(token.cancelled(), row.cancelled_when_made);
    if (row.ended_before_move) {
      canceller.reset();
      sibling_canceller.reset();
    }
    conversation::advance_generation();
    EXPECT_EQ(token.cancelled(), row.cancelled_after_move);
    EXPECT_EQ(sibling.cancelled(), row.cancelled_after_move);
  }
}

}  // namespace
}  // namespace dravik::testing
