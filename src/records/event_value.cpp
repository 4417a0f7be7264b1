// The Event variant's copy, move, comparison and destruction, compiled here once.

#include "records/events.h"

namespace dravik {

Event::Event(const Event& other) = default;
Event::Event(Event&& other) noexcept = default;
Event& Event::operator=(const Event& other) = default;
Event& Event::operator=(Event&& other) noexcept = default;
Event::~Event() = default;

bool operator==(const Event& a, const Event& b) {
  return static_cast<const EventVariant&>(a) == static_cast<const EventVariant&>(b);
}

}  // namespace dravik
