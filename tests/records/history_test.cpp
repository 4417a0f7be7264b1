/*
 * Checks how history entries, the dump that is read back and the live context are turned into JSON
 * and read again. One fully filled entry is compared with fixed strings in the text form, which
 * keeps declaration order, and in the value form, which sorts its keys. Tables of inputs then
 * cover defaults, array forms and error messages. The same entry is reused inside a dump and a
 * context, so a change to it must be matched in the expected strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/api.h"
#include "records/history_json.h"
#include "records/read_table.h"

namespace dravik {
namespace {

using testing::date_time;
using testing::ReadCase;

// An entry whose conversation holds every kind of message, a tool call and its result included.
History full_entry() {
  // The fields are set by position, so the order must follow the struct's declaration. The times
  // cover several fraction lengths: none, one digit, three digits and six digits. The single digit
  // matters most, since "01.5Z" here is written as "01.500Z" in the expected text.
  return History{
      "0b6a4c1e-3f7d-4a8e-9c2b-5d1e7f3a9b04",
      "Weather in Paris",
      "Assistant",
      "gpt-4o",
      {ConversationTextMessage{"/a.wav",
                               "user",
                               {llm::ChatCompletionMessageContentText{"weather?"}},
                               date_time("2025-06-01T12:00:00Z")},
       ConversationToolCallMessage{"assistant",
                                   {ToolCall{"c1", ToolCallFunction{"web", "get", "{\"q\":1}"}}},
                                   date_time("2025-06-01T12:00:01.5Z")},
       ConversationToolCallResultMessage{"tool", "c1", "sunny", date_time("2025-06-01T12:00:02Z")},
       ConversationTextMessage{std::nullopt,
                               "assistant",
                               {llm::ChatCompletionMessageContentText{"It is sunny."}},
                               date_time("2025-06-01T12:00:03.000001Z")}},
      date_time("2025-06-01T12:00:00.123Z")};
}

// The text form of full_entry(), used both as expected output and as input. The messages carry no
// tag naming their kind, so the reader has to tell them apart by their members. An absent audio
// path is written as null, not left out, and the tool call's arguments stay a string with escaped
// quotes instead of becoming nested JSON.
constexpr const char* kFullText =
    R"({"id":"0b6a4c1e-3f7d-4a8e-9c2b-5d1e7f3a9b04","title":"Weather in Paris",)"
    R"("persona_name":"Assistant","model_name":"gpt-4o","conversation":[)"
    R"({"audio_file_path":"/a.wav","role":"user","content":[{"type":"text","text":"weather?"}],)"
    R"("created_at":"2025-06-01T12:00:00Z"},)"
    R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"client_name":"web","name":"get",)"
    R"("arguments":"{\"q\":1}"}}],"created_at":"2025-06-01T12:00:01.500Z"},)"
    R"({"role":"tool","tool_call_id":"c1","content":"sunny","created_at":"2025-06-01T12:00:02Z"},)"
    R"({"audio_file_path":null,"role":"assistant","content":[{"type":"text","text":"It is sunny."}],)"
    R"("created_at":"2025-06-01T12:00:03.000001Z"}],"created_at":"2025-06-01T12:00:00.123Z"})";

TEST(HistoryRecords, EntryRoundTripsThroughTextAndValue) {
  const History entry = full_entry();
  EXPECT_EQ(*json::to_text(entry), kFullText);
  EXPECT_EQ(*json::from_text<History>(kFullText), entry);

  // The value form holds the same data with the keys of every object sorted, at each level of
  // nesting. That is why it needs its own expected string, and why reading it back must go by key
  // and not by position.
  const auto value = *json::to_value(entry);
  EXPECT_EQ(
      json::value_to_text(value),
      R"({"conversation":[)"
      R"({"audio_file_path":"/a.wav","content":[{"text":"weather?","type":"text"}],)"
      R"("created_at":"2025-06-01T12:00:00Z","role":"user"},)"
      R"({"created_at":"2025-06-01T12:00:01.500Z","role":"assistant","tool_calls":[)"
      R"({"function":{"arguments":"{\"q\":1}","client_name":"web","name":"get"},"id":"c1"}]},)"
      R"({"content":"sunny","created_at":"2025-06-01T12:00:02Z","role":"tool","tool_call_id":"c1"},)"
      R"({"audio_file_path":null,"content":[{"text":"It is sunny.","type":"text"}],)"
      R"("created_at":"2025-06-01T12:00:03.000001Z","role":"assistant"}],)"
      R"("created_at":"2025-06-01T12:00:00.123Z","id":"0b6a4c1e-3f7d-4a8e-9c2b-5d1e7f3a9b04",)"
      R"("model_name":"gpt-4o","persona_name":"Assistant","title":"Weather in Paris"})");
  EXPECT_EQ(*json::from_value<History>(value), entry);
}

TEST(HistoryRecords, EntryReader) {
  // An absent title and a null title read as the same entry, and so does an absent persona name;
  // writing then spells both out as null.
  constexpr const char* kNoTitle =
      R"({"id":"h","title":null,"persona_name":null,"model_name":"m","conversation":[],)"
      R"("created_at":"2025-06-01T12:00:00Z"})";
  // A row gives the input, the expected error or nullptr, and the written form where it differs
  // from the input. Unknown members such as "extra" are dropped. In the array form, ["h"] has one
  // element but reports length 2: the title is filled by its default, and the reader stops at
  // index 2, where the persona name must be present. A date without a time fails as premature end
  // of input.
  const ReadCase cases[] = {
      {R"({"id":"h","model_name":"m","conversation":[],"created_at":"2025-06-01T12:00:00Z"})",
       nullptr, kNoTitle},
      {R"({"id":"h","title":null,"model_name":"m","conversation":[],"created_at":"2025-06-01T12:00:00Z"})",
       nullptr, kNoTitle},
      {R"({"id":"h","title":"T","persona_name":"P","model_name":"m","conversation":[],
          "created_at":"2025-06-01T12:00:00Z","extra":[1,2]})",
       nullptr,
       R"({"id":"h","title":"T","persona_name":"P","model_name":"m","conversation":[],)"
       R"("created_at":"2025-06-01T12:00:00Z"})"},
      {R"({"model_name":"m","conversation":[],"created_at":"2025-06-01T12:00:00Z"})",
       "missing field `id`"},
      {R"({"id":"h","conversation":[],"created_at":"2025-06-01T12:00:00Z"})",
       "missing field `model_name`"},
      {R"({"id":"h","model_name":"m","created_at":"2025-06-01T12:00:00Z"})",
       "missing field `conversation`"},
      {R"({"id":"h","model_name":"m","conversation":[]})", "missing field `created_at`"},
      {R"({"id":"h","model_name":"m","conversation":null,"created_at":"2025-06-01T12:00:00Z"})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"h","title":5,"model_name":"m","conversation":[],"created_at":"2025-06-01T12:00:00Z"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"h","model_name":"m","conversation":[],"created_at":"2025-06-01"})",
       "premature end of input"},
      {R"({"id":"h","model_name":"m","conversation":[{"role":"user"}],"created_at":"2025-06-01T12:00:00Z"})",
       "data did not match any variant of untagged enum ConversationMessage"},
      // array form: the title's position takes its default, the persona name's does not
      {R"(["h"])", "invalid length 2, expected struct History with 6 elements"},
      {R"(["h",null,null,"m",[]])", "invalid length 5, expected struct History with 6 elements"},
      {R"(["h",null,null,"m",[],"2025-06-01T12:00:00Z"])", nullptr, kNoTitle},
      {R"(["h",null,null,"m",[],"2025-06-01T12:00:00Z",1])",
       "invalid length 7, expected fewer elements in array"},
      {R"("h")", "invalid type: string \"h\", expected struct History"},
  };
  // The record type is named explicitly because the rows hold plain texts, from which it could not
  // be deduced.
  testing::check_value_reads<History>(cases);
}

TEST(HistoryRecords, DumpReader) {
  // Only the history list is required in a dump; the other two members become null when absent.
  constexpr const char* kEmpty = R"({"history":[],"last_persona":null,"current_history_id":null})";
  // [[]] is a dump whose first element is an empty history, while [] lacks even that and fails
  // with length 0. Nested records may use the array form too, as ["p","Note"] does. An error
  // inside an entry surfaces as it is, without a path: {"id":"h"} reports `model_name`, the first
  // required member it lacks.
  const ReadCase cases[] = {
      {R"({"history":[]})", nullptr, kEmpty},
      {R"([[]])", nullptr, kEmpty},
      {R"({"history":[],"last_persona":null,"current_history_id":null})", nullptr},
      {R"({"history":[],"last_persona":{"id":"p","name":"Note"},"current_history_id":"h"})",
       nullptr},
      {R"([[],["p","Note"],"h"])", nullptr,
       R"({"history":[],"last_persona":{"id":"p","name":"Note"},"current_history_id":"h"})"},
      {R"({})", "missing field `history`"},
      {R"([])", "invalid length 0, expected struct HistoryContextDump with 3 elements"},
      {R"({"history":[],"last_persona":{"id":"x"}})", "missing field `name`"},
      {R"({"history":[],"last_persona":["x"]})",
       "invalid length 1, expected struct PersonaHistory with 2 elements"},
      {R"({"history":[],"last_persona":"x"})",
       "invalid type: string \"x\", expected struct PersonaHistory"},
      {R"({"history":[],"current_history_id":5})", "invalid type: integer `5`, expected a string"},
      {R"([[],null,null,null])", "invalid length 4, expected fewer elements in array"},
      {R"({"history":[{"id":"h"}]})", "missing field `model_name`"},
      {R"(5)", "invalid type: integer `5`, expected struct HistoryContextDump"},
  };
  testing::check_value_reads<HistoryContextDump>(cases);

  // Carries an entry with every message kind through the value form, with a persona set but no
  // current entry, so that a filled and an empty option are both covered.
  HistoryContextDump dump{{full_entry()}, PersonaHistory{"p", "Assistant"}, std::nullopt};
  auto back = json::from_value<HistoryContextDump>(*json::to_value(dump));
  // Stops the test before the result is dereferenced when reading failed.
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, dump);
}

TEST(HistoryRecords, ContextIsWrittenWithItsThreeKeys) {
  EXPECT_EQ(*json::to_text(HistoryContext{}),
            R"({"history":[],"last_persona":null,"current_history_id":null})");
  // The entry must appear inside the context exactly as it is written on its own, which is why the
  // expected text is put together around kFullText.
  const HistoryContext context{{full_entry()}, PersonaHistory{"p", "Assistant"}, "h"};
  EXPECT_EQ(*json::to_text(context), std::string(R"({"history":[)") + kFullText +
                                         R"(],"last_persona":{"id":"p","name":"Assistant"},)"
                                         R"("current_history_id":"h"})");
  // Sorting moves "current_history_id" to the front and leaves "last_persona" at the end. Checking
  // both ends is enough here, since the entry's own value form is compared in full in the
  // round-trip test.
  const std::string value = json::value_to_text(*json::to_value(context));
  EXPECT_TRUE(value.starts_with(R"({"current_history_id":"h","history":[{"conversation":[)"))
      << value;
  EXPECT_TRUE(value.ends_with(R"(],"last_persona":{"id":"p","name":"Assistant"}})")) << value;
}

}  // namespace
}  // namespace dravik
