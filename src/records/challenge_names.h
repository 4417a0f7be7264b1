#pragma once

// The small value types that challenges are built from. They stand apart from
// challenges.h because the event list carries ChallengeName while a
// challenge's requirements carry whole events.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include "json/api.h"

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

namespace dravik::json {

template <>
struct Enum<ChallengeName> {
  using N = ChallengeName;
  static constexpr std::string_view name = "ChallengeName";
  static constexpr std::array cases = {
      EnumCase<N>{N::OpenSettingsFromTray, "OpenSettingsFromTray"},
      EnumCase<N>{N::MaximizeMinimizeWindow, "MaximizeMinimizeWindow"},
      EnumCase<N>{N::ChangePersonaByVoice, "ChangePersonaByVoice"},
      EnumCase<N>{N::Reach1000WordsDictated, "Reach1000WordsDictated"},
      EnumCase<N>{N::Reach2000WordsDictated, "Reach2000WordsDictated"},
      EnumCase<N>{N::ChangePersona, "ChangePersona"},
      EnumCase<N>{N::CustomizeShortcuts, "CustomizeShortcuts"}};
};

template <>
struct Enum<ChallengeStatus> {
  using S = ChallengeStatus;
  static constexpr std::string_view name = "ChallengeStatus";
  static constexpr std::array cases = {EnumCase<S>{S::Available, "Available"},
                                       EnumCase<S>{S::InProgress, "InProgress"},
                                       EnumCase<S>{S::Completed, "Completed"}};
};

template <>
struct Record<challenge_condition::Occurred> {
  static constexpr std::string_view name = "Occurred";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<challenge_condition::ProgressGoal> {
  static constexpr std::string_view name = "ProgressGoal";
  static constexpr auto fields =
      std::make_tuple(field("target", &challenge_condition::ProgressGoal::target));
};
template <>
struct VariantEnum<ChallengeCondition> {
  static constexpr std::string_view name = "ChallengeCondition";
  static constexpr EnumForm form = EnumForm::InternallyTagged;
  static constexpr std::string_view tag = "type";
};

}  // namespace dravik::json
