#pragma once

// Results of transcriptions, transformations and tool calls carry no identity of their own,
// so the generation that produced each is kept beside it from the moment it is posted until
// the conversation listener takes it up. Workers post their results with post_result; the
// listener moves the generation on and drops what an older one posted, also when that was
// still waiting in the event queue.

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "conversation/pipeline.h"
#include "llm/http_client.h"
#include "records/events.h"

namespace dravik::conversation {

// Posts a worker's result unless its generation has been superseded (then it is dropped and
// the result is success). The error is that of send_event.
Status post_result(Generation generation, Event event);

// The listener's: a reset, a new dictation or a new transformation. Returns the new generation.
Generation advance_generation();

// The listener's, for every event it receives: whether the event is a result that
// post_result posted for a generation that is no longer current.
bool is_superseded_result(const Event& event);

// Cancels the token when the generation moves on from `generation` (at once when it already
// has), so that a request of superseded work ends without waiting for its peer. Moving the
// generation on cancels it before advance_generation returns; no thread watches.
class GenerationCanceller {
 public:
  GenerationCanceller(Generation generation, llm::CancelToken token);
  ~GenerationCanceller();
  GenerationCanceller(const GenerationCanceller&) = delete;
  GenerationCanceller& operator=(const GenerationCanceller&) = delete;

 private:
  std::optional<std::uint64_t> id_;  // none: cancelled when made, nothing to take back
};

}  // namespace dravik::conversation
