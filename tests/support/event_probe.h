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
// Waits (up to `timeout`) until `condition` holds, looking again whenever an event arrives.
bool wait_for_condition(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Posts a marker event and waits until the probe has it, so that every event posted before
// has passed the listeners registered before the probe. `wait` waits for a condition (by
// default wait_for_condition): where the listeners need the main loop, it runs the loop.
using Wait = std::function<bool(const std::function<bool()>& condition)>;
bool settle_probe(const Wait& wait = {});
// Whether the event is one of settle_probe's markers.
bool is_settle_marker(const Event& event);
// The events delivered since the last take or clear, markers left out; forgets them.
std::vector<Event> take_probed_events();

}  // namespace dravik::testing
