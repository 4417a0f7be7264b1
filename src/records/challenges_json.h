/*
 * Maps challenges to JSON from the outside in: a context holds challenges, a challenge holds
 * requirements, and a requirement holds an event and a condition, whose forms come from the
 * included headers. Both contexts use the single key "challenges", but only the dump gives it a
 * default.
 */
#pragma once

// The JSON forms of the records in records/challenges.h.

#include "json/api.h"
#include "records/challenge_names_json.h"
#include "records/challenges.h"
#include "records/events_json.h"

namespace dravik::json {

template <>
struct Record<ChallengeRequirement> {
  using T = ChallengeRequirement;
  static constexpr std::string_view name = "ChallengeRequirement";
  // The condition is written as a nested object with its own "type", apart from the event next to
  // it.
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
  // The function is passed rather than a list, since a constexpr tuple cannot keep a vector with
  // allocated elements.
  static constexpr auto fields = std::make_tuple(
      field("challenges", &ChallengeContextDump::challenges).or_default(&default_challenges));
};

}  // namespace dravik::json

// Instantiated once, in challenges.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::ChallengeContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::ChallengeContextDump);
