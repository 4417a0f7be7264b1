// The Event variant's copy, destruction and comparison, compiled here once; its moves are in
// event_move.cpp (in one unit together they would make it too large).

#include "records/events.h"

namespace dravik {

Event::Event(const Event& other) = default;

// A copy moved into place: the variant's own copy assignment would compile a second visit over
// every variant, with each payload's copy and assignment, for the same result.
Event& Event::operator=(const Event& other) {
  if (this != &other) *this = Event(other);
  return *this;
}

Event::~Event() = default;

bool operator==(const Event& a, const Event& b) {
  return static_cast<const EventVariant&>(a) == static_cast<const EventVariant&>(b);
}

}  // namespace dravik
