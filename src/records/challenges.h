#pragma once

// Challenges: small tasks that teach the application, each met when all of
// its requirements are, every requirement watching for one event.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/datetime.h"
#include "records/challenge_names.h"
#include "records/events.h"

namespace dravik {

struct ChallengeRequirement {
  // The watched variant; its payload only fills the value and is never compared.
  Event event;
  ChallengeCondition condition;
  std::optional<double> current_progress;  // share met, 0 to 1
  std::optional<DateTime> completed_at;

  friend bool operator==(const ChallengeRequirement&, const ChallengeRequirement&) = default;
};

struct Challenge {
  ChallengeName id;
  std::string title;
  // May hold **emphasis** and {{shortcuts.*}} placeholders, which the pages fill in.
  std::string description;
  ChallengeStatus status = ChallengeStatus::Available;
  std::vector<ChallengeRequirement> requirements;  // in the order they are to be met
  std::optional<DateTime> completed_at;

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
