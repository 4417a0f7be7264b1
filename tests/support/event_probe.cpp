/*
 * Collects the events delivered to one process-wide listener so that tests can search them or wait
 * on them. The listener appends each event under the probe's mutex and wakes the waiters, which
 * then look at the stored events or at a condition of their own. Settling sends a uniquely
 * numbered event through the same queue and waits for it to arrive. The stored events stay until
 * they are cleared or taken.
 */
#include "support/event_probe.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace dravik::testing {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

struct Probe {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Event> events;
};

Probe& probe() {
  static Probe p;
  return p;
}

}  // namespace

void add_event_probe() {
  static bool added = false;
  if (added) return;
  added = true;
  add_listener("probe", [](const Event& event, AppHandle&) -> Status {
    std::lock_guard lock(probe().mutex);
    probe().events.push_back(std::move(event));
    probe().arrived.notify_all();
    return Ok{};
  });
}

void clear_probed_events() {
  std::lock_guard lock(probe().mutex);
  probe().events.clear();
}

std::vector<Event> probed_events() {
  std::lock_guard lock(probe().mutex);
  return probe().events;
}

// `match` runs with the probe's mutex held, so it must not call the other probe functions. Each
// wake scans again from `from`, so an event that arrived before the call counts too.
std::optional<Event> wait_for_probed_event(const std::function<bool(const Event&)>& match,
                                           std::size_t from) {
  std::unique_lock lock(probe().mutex);
  std::optional<Event> found;
  probe().arrived.wait_for(lock, kWait, [&] {
    for (std::size_t i = from; i < probe().events.size(); ++i) {
      if (match(probe().events[i])) {
        found = probe().events[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

bool wait_for_condition(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked without the lock, because a condition may take the probe's mutex itself, as the one
    // in settle_probe does.
    if (condition()) return true;
    std::unique_lock lock(probe().mutex);
    // The short limit covers a notification that falls between the check and this wait, and state
    // that changes without an event.
    probe().arrived.wait_for(lock, std::chrono::milliseconds(10));
  }
  return condition();
}

bool settle_probe(const Wait& wait) {
  static std::atomic<int> count{0};
  // A new number for each call keeps a marker left from an earlier settle from ending this one.
  const std::string marker = "settle-" + std::to_string(++count);
  if (!send_event(events::ActionRemoveError{marker}).ok()) return false;
  auto arrived = [&] {
    std::lock_guard lock(probe().mutex);
    for (const Event& event : probe().events) {
      const auto* seen = std::get_if<events::ActionRemoveError>(&event);
      if (seen != nullptr && seen->value == marker) return true;
    }
    return false;
  };
  return wait ? wait(arrived) : wait_for_condition(arrived);
}

bool is_settle_marker(const Event& event) {
  const auto* marker = std::get_if<events::ActionRemoveError>(&event);
  return marker != nullptr && marker->value.starts_with("settle-");
}

std::vector<Event> take_probed_events() {
  std::lock_guard lock(probe().mutex);
  std::vector<Event> out;
  for (Event& event : probe().events) {
    if (!is_settle_marker(event)) out.push_back(std::move(event));
  }
  probe().events.clear();
  return out;
}

}  // namespace dravik::testing
