/*
 * Runs the event reader and the stored-state reader on generated JSON and checks that each input
 * is either refused with a non-empty error or read into a value that survives writing and reading
 * again. One seeded generator per test supplies whole values, and for the state test also edits to
 * a good document. The seeds are fixed, so a run repeats the same inputs and only the number of
 * iterations varies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include "records/event_compare.h"
#include "records/events.h"
#include "state/app_state_dump_json.h"

namespace dravik {
namespace {

// Random JSON built from the shapes the readers look for: event names, the
// keys of records, small numbers and nesting.
class RandomJson {
 public:
  explicit RandomJson(std::uint32_t seed) : random_(seed) {}

  nlohmann::json value(int depth) {
    // Past depth 5 only the six scalar cases remain, which ends the recursion: value(0) can nest
    // containers at depths 0 to 5 and holds scalars at depth 6.
    switch (random_() % (depth > 5 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return random_() % 2 == 0;
      case 2:
        // Gives -100 to 499; the cast to a signed type comes first so that the subtraction can go
        // below zero.
        return static_cast<std::int64_t>(random_() % 600) - 100;
      case 3:
        // A finite double from 0 up to just under 65536, in steps of 1/65536: a draw of 98304
        // gives 1.5.
        return std::ldexp(static_cast<double>(random_()), -16);
      case 4:
        return std::string(event_names()[random_() % event_names().size()]);
      case 5:
        return std::string(kKeys[random_() % std::size(kKeys)]);
      case 6: {
        auto a = nlohmann::json::array();
        for (unsigned i = random_() % 5; i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        auto o = nlohmann::json::object();
        for (unsigned i = random_() % 5; i > 0; --i) {
          // A key drawn twice overwrites its earlier value, so the object can end up with fewer
          // members than were drawn.
          o[kKeys[random_() % std::size(kKeys)]] = value(depth + 1);
        }
        return o;
      }
    }
  }

  // Replaces one random sub-tree of `doc` by a random value.
  void mutate(nlohmann::json& doc) {
    // Walks down zero to five levels and stops early at a scalar or an empty container. With zero
    // steps the whole document is replaced. The new value starts at depth 3, which keeps it
    // shallower than one from value(0).
    nlohmann::json* at = &doc;
    for (int steps = static_cast<int>(random_() % 6); steps > 0; --steps) {
      if (at->is_object() && !at->empty()) {
        auto it = at->begin();
        std::advance(it, random_() % at->size());
        at = &it.value();
      } else if (at->is_array() && !at->empty()) {
        at = &(*at)[random_() % at->size()];
      } else {
        break;
      }
    }
    *at = value(3);
  }

  std::uint32_t next() { return random_(); }

 private:
  static constexpr const char* kKeys[] = {
      "name",    "payload", "id",         "text",      "role",       "content",
      "type",    "status",  "event",      "shortcuts", "language",   "personas",
      "history", "state",   "challenges", "icon",      "created_at", "messages",
      "config",  "url",     "env_vars",   "progress",  "Open"};
  // The standard fixes this engine's output, and the draws use plain remainders instead of library
  // distributions, so a seed gives the same draws everywhere.
  std::mt19937 random_;
};

// Iterations from DRAVIK_FUZZ_SECONDS (a long run by hand) or a short default.
bool keep_going(std::chrono::steady_clock::time_point start, int iteration) {
  // Read once per process. When it is set the iteration count is ignored, and each test gets the
  // full time, since each passes its own start.
  static const char* seconds = std::getenv("DRAVIK_FUZZ_SECONDS");
  if (!seconds) return iteration < 5'000;
  return std::chrono::steady_clock::now() - start < std::chrono::seconds(std::atoi(seconds));
}

TEST(ReaderFuzz, EventReaderAnswersEveryInput) {
  RandomJson random(1);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; keep_going(start, i); ++i) {
    nlohmann::json input = random.value(0);
    // Even rounds replace this value with an object holding a known event name, so that the
    // payload readers are reached too; odd rounds keep the arbitrary value.
    if (i % 2 == 0) {
      input = {{"name", std::string(event_names()[random.next() % event_names().size()])},
               {"payload", random.value(1)}};
    }
    auto event = event_from_json(input);
    if (event.ok()) {
      // Whatever was read writes out and reads back as itself.
      auto again = event_from_json(*event_to_json(*event));
      ASSERT_TRUE(again.ok()) << input;
      EXPECT_PRED_FORMAT2(testing::events_equal, *again, *event);
    } else {
      EXPECT_FALSE(event.error().empty());
    }
  }
}

TEST(ReaderFuzz, DumpReaderAnswersEveryMutationOfAStoredState) {
  AppStateContextDump dump;
  dump.shortcuts = build_default_shortcuts();
  dump.models_context.transcription_models = default_transcription_models_if_missing();
  dump.models_context.conversation_models = default_conversation_models_if_missing();
  dump.personas_context = default_personas_if_missing();
  dump.challenge_context = default_challenge_context_dump();
  const nlohmann::json stored = *app_state_context_dump_to_json(dump);
  // The unedited state has to read, or the loop below would start from a document that is already
  // refused.
  ASSERT_TRUE(app_state_context_dump_from_json(nlohmann::json(stored)).ok());

  RandomJson random(2);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; keep_going(start, i); ++i) {
    // Each round starts from a fresh copy, so edits do not pile up across rounds. Within a round,
    // a later edit may land inside an earlier one.
    nlohmann::json input = stored;
    for (int m = 1 + static_cast<int>(random.next() % 3); m > 0; --m) random.mutate(input);
    auto read = app_state_context_dump_from_json(std::move(input));
    if (read.ok()) {
      auto again =
          app_state_context_dump_from_json(nlohmann::json(*app_state_context_dump_to_json(*read)));
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, *read);
    } else {
      EXPECT_FALSE(read.error().empty());
    }
  }
}

}  // namespace
}  // namespace dravik
