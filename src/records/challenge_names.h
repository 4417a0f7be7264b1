#pragma once

// The small value types that challenges are built from. They stand apart from
// challenges.h because the event list carries ChallengeName while a
// challenge's requirements carry whole events.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

namespace dravik {

// The identifier of each built-in challenge. Stored states carry these names,
// so they never change (Reach2000WordsDictated counts to 3000 words).
enum class ChallengeName : std::uint8_t {
  OpenSettingsFromTray,
  MaximizeMinimizeWindow,
  ChangePersonaByVoice,
  Reach1000WordsDictated,
  Reach2000WordsDictated,
  ChangePersona,
  CustomizeShortcuts,
};

enum class ChallengeStatus : std::uint8_t { Available, InProgress, Completed };

namespace challenge_condition {
// Met by one occurrence of the watched event.
struct Occurred {
  friend bool operator==(const Occurred&, const Occurred&) = default;
};
// Met when the amount counted for the watched event reaches `target`.
struct ProgressGoal {
  double target = 0;
  friend bool operator==(const ProgressGoal&, const ProgressGoal&) = default;
};
}  // namespace challenge_condition

// Written {"type":"Occurred"} or {"type":"ProgressGoal","target":1000.0}.
using ChallengeCondition =
    std::variant<challenge_condition::Occurred, challenge_condition::ProgressGoal>;

}  // namespace dravik
