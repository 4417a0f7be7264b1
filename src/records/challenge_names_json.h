/*
 * Gives challenge names, statuses and completion conditions their JSON forms. The two enums go
 * through tables of value and text. The condition is a variant whose alternatives each have a
 * Record, and the VariantEnum joins them into one object form told apart by a tag.
 */
#pragma once

// The JSON forms of the records in records/challenge_names.h.

#include "json/api.h"
#include "records/challenge_names.h"

namespace dravik::json {

template <>
struct Enum<ChallengeName> {
  using N = ChallengeName;
  static constexpr std::string_view name = "ChallengeName";
  // These texts are what stored states hold, so an entry keeps its text even if the enumerator is
  // renamed.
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
  // There are no fields to write, so inside the variant only the tag is left.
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
  // The tag sits in the same object as the alternative's fields, so no alternative may have a
  // field called "type" of its own.
  static constexpr EnumForm form = EnumForm::InternallyTagged;
  static constexpr std::string_view tag = "type";
};

}  // namespace dravik::json
