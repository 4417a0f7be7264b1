/*
 * Describes to the JSON codec how a stored conversation and the two history contexts map to named
 * fields. Each Record lists its members in a tuple, and that order is also the order of positions
 * in the array form. The codecs of the two contexts are declared at the end and defined in one
 * source file, so a context added here needs both a declaration and a definition.
 */
#pragma once

// The JSON forms of the records in records/history.h.

#include "json/api.h"
#include "records/conversation_json.h"
#include "records/history.h"
#include "records/shared_json.h"

namespace dravik::json {

template <>
struct Record<History> {
  using T = History;
  static constexpr std::string_view name = "History";
  // The title's position may be left off the array form; the persona name's may not.
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("title", &T::title).or_empty(),
                      field("persona_name", &T::persona_name), field("model_name", &T::model_name),
                      field("conversation", &T::conversation), field("created_at", &T::created_at));
};

template <>
struct Record<PersonaHistory> {
  static constexpr std::string_view name = "PersonaHistory";
  static constexpr auto fields =
      std::make_tuple(field("id", &PersonaHistory::id), field("name", &PersonaHistory::name));
};

template <>
struct Record<HistoryContext> {
  using T = HistoryContext;
  static constexpr std::string_view name = "HistoryContext";
  static constexpr auto fields =
      std::make_tuple(field("history", &T::history), field("last_persona", &T::last_persona),
                      field("current_history_id", &T::current_history_id));
};

// Same fields as HistoryContext, but the last two positions may be left off the array form, so an
// array holding just the history is enough.
template <>
struct Record<HistoryContextDump> {
  using T = HistoryContextDump;
  static constexpr std::string_view name = "HistoryContextDump";
  static constexpr auto fields = std::make_tuple(
      field("history", &T::history), field("last_persona", &T::last_persona).or_empty(),
      field("current_history_id", &T::current_history_id).or_empty());
};

}  // namespace dravik::json

// Instantiated once, in history.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::HistoryContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::HistoryContextDump);
