/*
 * Moves challenges forward as application events arrive. handle_challenges_event first lets
 * update_challenge_progress credit the event to requirements, then lets check_challenges_completed
 * look at the result. A challenge whose requirements are all met is not marked there: an
 * ActionChallengeCompleted event is posted, and complete_challenge sets the status when that event
 * is handled. The challenges live in the shared application state and are changed only inside
 * update_state.
 */
#include "challenges/challenge_progress.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "log/log.h"
#include "log/modules.h"
#include "state/state.h"

namespace dravik::challenges {
namespace {

bool is_met(const ChallengeRequirement& requirement) {
  // Progress that was never set counts as unmet.
  return requirement.current_progress && *requirement.current_progress >= 1.0;
}

// The variants that one occurrence meets.
bool is_occurrence_event(const Event& event) {
  return std::holds_alternative<events::ActionPersona>(event) ||
         std::holds_alternative<events::ActionPersonaCycleNext>(event) ||
         std::holds_alternative<events::ActionToggleRecordingWindowMinimized>(event) ||
         std::holds_alternative<events::ActionChangePersona>(event) ||
         std::holds_alternative<events::CloseSettings>(event) ||
         std::holds_alternative<events::ShortcutUpdate>(event) ||
         std::holds_alternative<events::ActionChangePersonaByVoice>(event) ||
         std::holds_alternative<events::ActionOpenSettingsFromTray>(event);
}

void advance(ChallengeRequirement& requirement, const Event& event) {
  // Compares only the kind of event; the values stored inside the two events play no part.
  if (requirement.event.index() != event.index()) return;
  const DateTime now = utc_now();
  if (is_occurrence_event(event)) {
    requirement.current_progress = 1.0;
    requirement.completed_at = now;
    return;
  }
  auto* transcript = std::get_if<events::ActionTranscriptionSuccess>(&event);
  auto* goal = std::get_if<challenge_condition::ProgressGoal>(&requirement.condition);
  // A transcription moves only a requirement whose condition is a ProgressGoal.
  if (transcript == nullptr || goal == nullptr) return;
  // Progress is a fraction of the target: 50 words toward a target of 200 add 0.25 to what earlier
  // transcriptions gave.
  const double sum = requirement.current_progress.value_or(0.0) +
                     static_cast<double>(count_words(transcript->value)) / goal->target;
  // Stored progress stops at 1.0, however many words come in beyond the target.
  requirement.current_progress = sum < 1.0 ? sum : 1.0;
  if (sum >= 1.0 && !requirement.completed_at) requirement.completed_at = now;
}

}  // namespace

std::size_t count_words(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t words = 0;
  bool in_word = false;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Advances i past one character and sets c to a negative value for ill-formed bytes, which
    // then count as part of a word.
    U8_NEXT(bytes, i, length, c);
    const bool blank = c >= 0 && u_isUWhiteSpace(c);
    // A word is counted at its first character, so runs of white space and blanks at either end
    // add nothing.
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

void update_challenge_progress(const Event& event) {
  update_state([&](AppStateContext& state) {
    for (Challenge& challenge : state.challenge_context.challenges) {
      if (challenge.status == ChallengeStatus::Completed) continue;
      for (ChallengeRequirement& requirement : challenge.requirements) {
        // Requirements are met in list order. With the first met and two open, an event is tried
        // on the second alone, even if it would have suited the third.
        if (is_met(requirement)) continue;
        advance(requirement, event);
        break;  // only the first open requirement moves
      }
    }
  });
}

void check_challenges_completed() {
  update_state([](AppStateContext& state) {
    for (Challenge& challenge : state.challenge_context.challenges) {
      if (challenge.status == ChallengeStatus::Completed) continue;
      const auto& requirements = challenge.requirements;
      // all_of is true for an empty list, so a challenge without requirements counts as complete.
      if (std::all_of(requirements.begin(), requirements.end(), is_met)) {
        // Under the state lock: posting takes only the processor's own lock.
        if (!send_event(events::ActionChallengeCompleted{challenge.id}).ok()) {
          fatal_error(challenges_log(), "Failed to process challenge completed event");
        }
      } else if (challenge.status == ChallengeStatus::Available &&
                 std::any_of(requirements.begin(), requirements.end(), [](const auto& r) {
                   return r.current_progress && *r.current_progress > 0.0;
                 })) {
        // Reached only from Available, once some requirement has progress above zero.
        challenge.status = ChallengeStatus::InProgress;
      }
    }
  });
}

void complete_challenge(ChallengeName name) {
  update_state([&](AppStateContext& state) {
    for (Challenge& challenge : state.challenge_context.challenges) {
      // An id that matches no challenge changes nothing.
      if (challenge.id != name) continue;
      challenge.status = ChallengeStatus::Completed;
      challenge.completed_at = utc_now();
      return;
    }
  });
}

Status handle_challenges_event(const Event& event, AppHandle&) {
  if (auto* e = std::get_if<events::ActionChallengeCompleted>(&event)) {
    complete_challenge(e->value);
  } else if (is_occurrence_event(event) ||
             std::holds_alternative<events::ActionTranscriptionSuccess>(event)) {
    // Progress must be credited first, so that the event that meets the last requirement also
    // completes the challenge.
    update_challenge_progress(event);
    check_challenges_completed();
  }
  return Ok{};
}

}  // namespace dravik::challenges
