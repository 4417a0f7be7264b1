#include "conversation/pipeline.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "conversation/generation.h"
#include "conversation/log.h"
#include "state/processor.h"

namespace dravik::conversation {
namespace {

struct PostedResult {
  Generation generation = 0;
  Event event;
};

struct Canceller {
  std::uint64_t id = 0;
  llm::CancelToken token;
};

// Posting and moving the generation on share one lock, so a result is either posted before
// the move (and tagged) or checked against the new generation. The tags are in posting order,
// which is the order the listener receives the events in. Lock order: the state lock, then
// this one, then the event queue's.
struct Generations {
  std::mutex mutex;
  Generation current = 1;
  std::deque<PostedResult> in_queue;
  // The requests of the current generation; the move cancels them all.
  std::vector<Canceller> cancellers;
  std::uint64_t next_canceller = 1;
};

Generations& generations() {
  static Generations g;
  return g;
}

}  // namespace

Generation current_generation() {
  std::lock_guard lock(generations().mutex);
  return generations().current;
}

Generation advance_generation() {
  Generations& g = generations();
  std::lock_guard lock(g.mutex);
  for (const Canceller& canceller : g.cancellers) canceller.token.cancel();
  g.cancellers.clear();
  return ++g.current;
}

GenerationCanceller::GenerationCanceller(Generation generation, llm::CancelToken token) {
  Generations& g = generations();
  std::lock_guard lock(g.mutex);
  if (generation != g.current) {
    token.cancel();
    return;
  }
  id_ = g.next_canceller++;
  g.cancellers.push_back({*id_, std::move(token)});
}

GenerationCanceller::~GenerationCanceller() {
  if (!id_) return;
  Generations& g = generations();
  std::lock_guard lock(g.mutex);
  std::erase_if(g.cancellers, [&](const Canceller& canceller) { return canceller.id == *id_; });
}

Status post_result(Generation generation, Event event) {
  Generations& g = generations();
  std::lock_guard lock(g.mutex);
  if (generation != g.current) {
    conversation_log().debug("Dropped {} of superseded generation {}", event_name(event),
                             generation);
    return Ok{};
  }
  g.in_queue.push_back({generation, event});
  Status sent = send_event(std::move(event));
  if (!sent.ok()) g.in_queue.pop_back();
  return sent;
}

bool is_superseded_result(const Event& event) {
  Generations& g = generations();
  std::lock_guard lock(g.mutex);
  // An event that is not the oldest tagged one came from elsewhere (the pages): it has no
  // generation, and only the state guards filter it.
  if (g.in_queue.empty() || !(g.in_queue.front().event == event)) return false;
  const bool superseded = g.in_queue.front().generation != g.current;
  g.in_queue.pop_front();
  return superseded;
}

ConversationPipeline& conversation_pipeline() {
  static ConversationPipeline pipeline;
  return pipeline;
}

ToolServers& tool_servers() {
  static ToolServers servers;
  return servers;
}

}  // namespace dravik::conversation
