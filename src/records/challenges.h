#pragma once

// Challenges: small tasks that teach the application, each met when all of
// its requirements are, every requirement watching for one event.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/api.h"
#include "records/challenge_names.h"
#include "records/events.h"

namespace dravik {

struct ChallengeRequirement {
  // The watched variant; its payload only fills the value and is never compared.
  Event event;
  ChallengeCondition condition;
  std::optional<double> current_progress;  // share met, 0 to 1
  std::optional<json::DateTime> completed_at;

  friend bool operator==(const ChallengeRequirement&, const ChallengeRequirement&) = default;
};

struct Challenge {
  ChallengeName id;
  std::string title;
  // May hold **emphasis** and {{shortcuts.*}} placeholders, which the pages fill in.
  std::string description;
  ChallengeStatus status = ChallengeStatus::Available;
  std::vector<ChallengeRequirement> requirements;  // in the order they are to be met
  std::optional<json::DateTime> completed_at;

  friend bool operator==(const Challenge&, const Challenge&) = default;
};

struct ChallengeContext {
  std::vector<Challenge> challenges;
  friend bool operator==(const ChallengeContext&, const ChallengeContext&) = default;
};

struct ChallengeContextDump {
  std::vector<Challenge> challenges;
  friend bool operator==(const ChallengeContextDump&, const ChallengeContextDump&) = default;
};

// The seven built-in challenges in catalogue order, all Available and at 0.
std::vector<Challenge> default_challenges();
// "Keyboard Customization" alone; a load migration appends it to stored lists that lack it.
Challenge customize_shortcuts_challenge();

}  // namespace dravik

namespace dravik::json {

template <>
struct Record<ChallengeRequirement> {
  using T = ChallengeRequirement;
  static constexpr std::string_view name = "ChallengeRequirement";
  static constexpr auto fields = std::make_tuple(
      field("event", &T::event), field("condition", &T::condition),
      field("current_progress", &T::current_progress), field("completed_at", &T::completed_at));
};

template <>
struct Record<Challenge> {
  using T = Challenge;
  static constexpr std::string_view name = "Challenge";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("title", &T::title), field("description", &T::description),
      field("status", &T::status), field("requirements", &T::requirements),
      field("completed_at", &T::completed_at));
};

template <>
struct Record<ChallengeContext> {
  static constexpr std::string_view name = "ChallengeContext";
  static constexpr auto fields =
      std::make_tuple(field("challenges", &ChallengeContext::challenges));
};

template <>
struct Record<ChallengeContextDump> {
  static constexpr std::string_view name = "ChallengeContextDump";
  static constexpr auto fields = std::make_tuple(
      field("challenges", &ChallengeContextDump::challenges).or_default(&default_challenges));
};

}  // namespace dravik::json

// Instantiated once, in challenges.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::ChallengeContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::ChallengeContextDump);
