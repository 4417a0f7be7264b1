// The Event variant's moves, compiled here once.

#include "records/events.h"

namespace dravik {

Event::Event(Event&& other) noexcept = default;
Event& Event::operator=(Event&& other) noexcept = default;

}  // namespace dravik
