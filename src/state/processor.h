#pragma once

// The one road of events: any thread posts, one consumer thread hands each
// event, in order, to every listener in registration order. Beside it, the
// audio listeners receive the recorders' 16-bit blocks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/events.h"

namespace dravik {

namespace platform {
class Shell;
}

// The application handle every listener receives: the desktop shell.
using AppHandle = platform::Shell;

using ListenerCallback = std::function<Status(const Event&, AppHandle&)>;
using AudioListener = std::function<Status(std::vector<std::int16_t>)>;

// Starts the consumer thread; events posted from then on are delivered.
void start_event_processor(AppHandle& app);

// Ends the consumer after the event it is delivering and waits for it; events
// still queued and those posted later are dropped (and logged). For the exit,
// never from a listener.
void stop_event_processor();

// Queues an event; never blocks beyond a short lock. Once the exit has stopped
// the consumer the event is dropped, which is no failure: a worker that ends
// after it has nobody to hand its result to. Posting before
// start_event_processor is a fatal error.
Status send_event(Event event);

// Listeners are only ever added. A delivery in progress works on the list as
// it was when the event was taken up, so adding never waits for it.
void add_listener(std::string name, ListenerCallback callback);
// The names of the listeners added so far, in the order they receive events.
std::vector<std::string> listener_names();

// A listener whose `open` answers false (its page is gone) is removed before
// the next block; without `open` it stays for the run.
void add_audio_listener(AudioListener listener, std::function<bool()> open = nullptr);
// The audio listeners still open.
std::size_t audio_listener_count();
// Offers a copy of the block to each audio listener in turn; the first error
// stops the round and is returned.
Status notify_audio_listeners(std::vector<std::int16_t> block);

// "51ms", "51.204ms", "1.5s": the elapsed time in the slow-listener line.
std::string format_elapsed(std::int64_t nanoseconds);

}  // namespace dravik
