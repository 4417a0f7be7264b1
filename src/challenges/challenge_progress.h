#pragma once

// The "challenges" listener: a watched event advances the first open requirement of every
// challenge waiting for it; a challenge whose requirements are all met is announced with
// ActionChallengeCompleted, and completed when that event comes back.

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "state/processor.h"

namespace dravik::challenges {

Status handle_challenges_event(const Event& event, AppHandle& app);

void update_challenge_progress(const Event& event);
void check_challenges_completed();
void complete_challenge(ChallengeName name);

// The pieces between runs of Unicode White_Space characters.
std::size_t count_words(std::string_view text);

}  // namespace dravik::challenges
