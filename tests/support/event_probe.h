#pragma once

// A listener that keeps every event delivered to it, registered after the listeners under
// test so a test can wait for an event, or for the state an event leads to.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "state/processor.h"

namespace dravik::testing {

// Registers the probe as the listener "probe" (once per process).
void add_event_probe();
// Forgets the events delivered so far.
void clear_probed_events();
std::vector<Event> probed_events();

// Waits (up to 20 s) for a delivered event, from the `from`th on, that `match` accepts.
std::optional<Event> wait_for_probed_event(const std::function<bool(const Event&)>& match,
                                           std::size_t from = 0);
// Waits (up to 20 s) until `condition` holds, looking again whenever an event arrives.
bool wait_for_condition(const std::function<bool()>& condition);

}  // namespace dravik::testing
