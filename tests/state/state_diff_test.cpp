/*
 * Checks the patches that diff_states makes between two states, with nlohmann as the judge: the
 * patch, applied to the JSON form of the first state, has to give the JSON form of the second. The
 * escaping of path tokens is tested by itself, since a wrong token would point a patch at the
 * wrong place. A table of common changes then fixes the exact operations and paths, and a long
 * random run checks only the results, one step at a time and as a chain.
 */
#include "state/state_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "records/app_error_json.h"
#include "state/app_state_json.h"
#include "state/state_persistence.h"
#include "state_samples.h"
#include "support/store_support.h"

namespace dravik {
namespace {

using testing::value_of;

// A failed diff is reported without ending the test, since ASSERT cannot be used in a function
// that returns a value. The caller then goes on with an empty patch.
std::vector<PatchOperation> diff(const AppStateContext& a, const AppStateContext& b) {
  auto patch = diff_states(a, b);
  EXPECT_TRUE(patch) << patch.error();
  return patch ? *patch : std::vector<PatchOperation>{};
}

TEST(PointerTokens, EscapeTildeAndSlash) {
  struct Row {
    const char* key;
    const char* path;
  };
  // A tilde becomes ~0 and a slash ~1. The tilde of the key "~1" must be escaped as well, giving
  // "~01"; left as it is, it would be read back as a slash.
  const std::vector<Row> rows = {
      {"plain", "/plain"}, {"a/b", "/a~1b"}, {"~x", "/~0x"},
      {"~1", "/~01"},      {"", "/"},        {"/~/", "/~1~0~1"},
  };
  for (const auto& row : rows) {
    std::string path;
    append_pointer_token(path, row.key);
    EXPECT_EQ(path, row.path) << row.key;
    // nlohmann reads the pointer back to the same key.
    nlohmann::json doc = {{row.key, 1}};
    // at() throws when the pointer leads nowhere, so a wrong path cannot pass unnoticed.
    EXPECT_EQ(doc.at(nlohmann::json::json_pointer(path)), 1) << row.key;
  }
}

// The operations the common changes give: one small operation each.
TEST(StateDiff, CommonChangesGiveSmallPatches) {
  AppStateContext base = default_app_state_context();
  // Entries 0 to 49 differ in id and title, and entry 99, added by some rows, equals none of them.
  // With 50 entries, the one added at the back gets index 50.
  for (int i = 0; i < 50; ++i) base.history_context.history.push_back(samples::history_entry(i));
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas of the rows capture nothing.
    void (*change)(AppStateContext&);
    std::vector<std::pair<PatchOp, std::string>> operations;
  };
  const std::vector<Row> rows = {
      {"nothing", [](AppStateContext&) {}, {}},
      {"an entry at the front",
       [](AppStateContext& s) {
         // Every old entry moves up by one here. Comparing index by index would find all of them
         // changed; the expected patch is a single add.
         s.history_context.history.insert(s.history_context.history.begin(),
                                          samples::history_entry(99));
       },
       {{PatchOp::Add, "/history_context/history/0"}}},
      {"an entry at the back",
       [](AppStateContext& s) { s.history_context.history.push_back(samples::history_entry(99)); },
       {{PatchOp::Add, "/history_context/history/50"}}},
      {"an entry removed",
       [](AppStateContext& s) {
         // The entries after the seventh index move down by one, yet only the removal may be
         // reported.
         s.history_context.history.erase(s.history_context.history.begin() + 7);
       },
       {{PatchOp::Remove, "/history_context/history/7"}}},
      {"a title changed",
       [](AppStateContext& s) { s.history_context.history.mutate(3).title = "new"; },
       {{PatchOp::Replace, "/history_context/history/3/title"}}},
      {"a flag flipped",
       [](AppStateContext& s) { s.permissions_context.microphone = true; },
       {{PatchOp::Replace, "/permissions_context/microphone"}}},
      {"an option set",
       [](AppStateContext& s) { s.input_device = "Mic"; },
       {{PatchOp::Replace, "/input_device"}}},
      {"an error added",
       [](AppStateContext& s) { s.errors.push_back(new_app_error("x")); },
       {{PatchOp::Add, "/errors/0"}}},
      {"an update status with content",
       [](AppStateContext& s) { s.update_context.state = update_states::DownloadingUpdate{42}; },
       {{PatchOp::Replace, "/update_context/state"}}},
      {"a text appended in a history message",
       [](AppStateContext& s) {
         // Message 2 of a sample entry is a user text, so std::get finds the kind it asks for. The
         // expected path ends at the content item, not at its text: the item is replaced as a
         // whole.
         auto& message = std::get<ConversationTextMessage>(
             s.history_context.history.mutate(1).conversation.mutate(2));
         std::get<llm::ChatCompletionMessageContentText>(message.content[0]).text += "!";
       },
       {{PatchOp::Replace, "/history_context/history/1/conversation/2/content/0"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AppStateContext after = base;
    row.change(after);
    auto patch = diff(base, after);
    std::vector<std::pair<PatchOp, std::string>> got;
    // The values are left out of this comparison; applying the patch below shows whether they are
    // right.
    for (const auto& op : patch) got.emplace_back(op.op, op.path);
    EXPECT_EQ(got, row.operations);
    EXPECT_EQ(value_of(base).patch(patch_to_value(patch)), value_of(after));
  }
}

// Random changes of every kind: the patch, applied by nlohmann, turns the
// before document into the after document, is empty exactly when the two are
// equal, and consecutive patches chain.
TEST(StateDiff, RandomChangesPatchLikeNlohmann) {
  // The fixed seed gives the same draws on each run of the same build, so the step number in a
  // failure can be reached again.
  std::mt19937 random(20250601);
  // Gives 0 to n - 1, and 0 for an empty range, where the remainder would divide by zero. That 0
  // is no valid index into an empty list, so the cases below still check for empty.
  auto pick = [&](std::size_t n) { return n ? random() % n : 0; };
  AppStateContext state = default_app_state_context();
  for (int i = 0; i < 8; ++i)
    state.history_context.history.push_back(samples::history_entry(i, 3, 5));
  // This document is changed by patches alone and never rebuilt from a state, so an error in one
  // patch would carry through to the end.
  nlohmann::json chained = value_of(state);
  const nlohmann::json start = chained;
  int empty = 0;
  for (int step = 0; step < 3000; ++step) {
    AppStateContext after = state;
    const int changes = 1 + static_cast<int>(pick(3));
    for (int c = 0; c < changes; ++c) {
      auto& history = after.history_context.history;
      auto& conversation = after.conversation_context.conversation;
      switch (pick(16)) {
        case 0:
          // The + 1 lets the entry also land behind the last one: with 8 entries the position is 0
          // to 8.
          history.insert(history.begin() + pick(history.size() + 1),
                         samples::history_entry(static_cast<int>(pick(1000)), 2, 3));
          break;
        case 1:
          if (!history.empty()) history.erase(history.begin() + pick(history.size()));
          break;
        case 2:
          if (!history.empty()) history.mutate(pick(history.size())).title = std::nullopt;
          break;
        case 3:
          // Only three titles are possible, so an entry is sometimes given the title it already
          // has, which is no change.
          if (!history.empty())
            history.mutate(pick(history.size())).title = "t" + std::to_string(pick(3));
          break;
        case 4:
          if (!history.empty()) {
            auto& entry = history.mutate(pick(history.size()));
            entry.conversation.push_back(
                samples::text_message("user", "m" + std::to_string(pick(5))));
          }
          break;
        case 5:
          if (!history.empty() && !history[0].conversation.empty())
            history.mutate(0).conversation.pop_back();
          break;
        case 6:
          conversation.push_back(samples::text_message(pick(2) ? "user" : "assistant", "c"));
          break;
        case 7:
          if (!conversation.empty()) {
            auto& message = conversation.mutate(pick(conversation.size()));
            // The message may be a tool result put there by case 8, which is left alone here.
            if (auto* text = std::get_if<ConversationTextMessage>(&message)) {
              std::get<llm::ChatCompletionMessageContentText>(text->content.back()).text += "ab";
            }
          }
          break;
        case 8:
          // Puts another kind of message in the same place, so the two sides differ in their
          // fields and not just in a value.
          if (!conversation.empty())
            conversation.mutate_back() = ConversationToolCallResultMessage{"tool", "id", "r", {}};
          break;
        case 9:
          after.errors.push_back(new_app_error("e" + std::to_string(pick(4))));
          break;
        case 10:
          if (!after.errors.empty())
            after.errors.erase(after.errors.begin() + pick(after.errors.size()));
          break;
        case 11:
          after.input_device =
              pick(2) ? std::optional<std::string>("d" + std::to_string(pick(3))) : std::nullopt;
          break;
        case 12:
          after.active_persona =
              pick(2) ? std::optional<Persona>(
                            after.personas_context
                                .personas[pick(after.personas_context.personas.size())])
                      : std::nullopt;
          break;
        case 13:
          // The active persona is a copy, so the new name does not reach the persona in the list.
          if (after.active_persona) after.active_persona->name += "x";
          break;
        case 14:
          std::shuffle(after.personas_context.personas.begin(),
                       after.personas_context.personas.end(), random);
          break;
        case 15:
          // If this is the only change of a step, the patch has to be empty: a new object must not
          // be taken for a new value.
          after.history_context.history =
              SharedList<History>(std::vector<History>(history.begin(), history.end()));
          break;  // equal values, new objects
      }
    }
    const nlohmann::json before_doc = value_of(state);
    const nlohmann::json after_doc = value_of(after);
    auto patch = diff(state, after);
    // Checks both ways: an empty patch must not hide a change, and equal documents must not give
    // operations.
    ASSERT_EQ(patch.empty(), before_doc == after_doc) << "step " << step;
    empty += patch.empty();
    ASSERT_EQ(before_doc.patch(patch_to_value(patch)), after_doc) << "step " << step;
    // Each patch is applied to the result of the ones before it, as a subscriber does that got the
    // state only once.
    chained.patch_inplace(patch_to_value(patch));
    state = std::move(after);
  }
  EXPECT_EQ(chained, value_of(state));
  EXPECT_NE(chained, start);
  // Without such a step, the check for an empty patch would only have been tried on documents that
  // differ.
  EXPECT_GT(empty, 0) << "some steps changed nothing";
}

}  // namespace
}  // namespace dravik
