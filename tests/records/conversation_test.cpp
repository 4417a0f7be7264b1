/*
 * Checks the JSON forms of chat messages, content parts, streamed tool call fragments, tool call
 * results and the conversation context. Three helpers build one message of each kind for later
 * tests to reuse. Writing is checked along two paths: straight to text, where keys keep the
 * record's own order, and through a JSON value, where they come out sorted. Reading is mostly
 * table driven: a row pairs an input with its exact error, or with nullptr and, where the written
 * form differs from the input, the text it becomes. Repeated keys and error positions are checked
 * from text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/api.h"
#include "records/chat_parts_json.h"
#include "records/conversation_json.h"
#include "records/read_table.h"

namespace dravik {
namespace {

using testing::date_time;
using testing::ReadCase;

// The arguments are a string that happens to hold JSON, so they must come out quoted and escaped,
// not as a nested object. The time has seven significant fraction digits, which are written as
// nine: .1234567 s becomes .123456700.
ConversationMessage tool_call_message() {
  return ConversationToolCallMessage{
      "assistant",
      {ToolCall{"call_1", ToolCallFunction{"files", "read", R"({"path":"a.txt"})"}}},
      date_time("2025-06-01T12:34:56.123456700Z")};
}

// A time on a whole second, to show that no fraction is written. The call id matches the one in
// tool_call_message().
ConversationMessage tool_result_message() {
  return ConversationToolCallResultMessage{"tool", "call_1", "42",
                                           date_time("2025-06-01T12:34:57Z")};
}

// Holds both part types in one list, a text with quotes that need escaping, and a time whose
// fraction fits in three digits (.250). The inner braces of the image part build the nested object
// that carries the url.
ConversationMessage text_message() {
  return ConversationTextMessage{
      "/cache/audio/recording_20250601_123456.wav",
      "user",
      {llm::ChatCompletionMessageContentText{"hi \"there\""},
       llm::ChatCompletionMessageContentImage{{"data:image/png;base64,AAAA"}}},
      date_time("2025-06-01T12:34:56.250Z")};
}

// The kind's name must not appear in the JSON: a message is written as the bare record, so a
// reader can tell the kinds apart only by their fields. Both written forms are then read back and
// must equal the message they came from.
TEST(ConversationRecords, EachKindIsWrittenAsItsRecordAlone) {
  // One message with its two expected forms: text in the record's key order, value with the keys
  // sorted at each level. For the tool result that means "role" first in one and "content" first
  // in the other.
  struct Case {
    ConversationMessage message;
    const char* text;
    const char* value;
  };
  // The last row has no audio path and no parts. Both keys must still be written, as null and [],
  // instead of being left out.
  const Case cases[] = {
      {tool_call_message(),
       R"({"role":"assistant","tool_calls":[{"id":"call_1","function":{"client_name":"files",)"
       R"("name":"read","arguments":"{\"path\":\"a.txt\"}"}}],)"
       R"("created_at":"2025-06-01T12:34:56.123456700Z"})",
       R"({"created_at":"2025-06-01T12:34:56.123456700Z","role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"{\"path\":\"a.txt\"}","client_name":"files","name":"read"},)"
       R"("id":"call_1"}]})"},
      {tool_result_message(),
       R"({"role":"tool","tool_call_id":"call_1","content":"42","created_at":"2025-06-01T12:34:57Z"})",
       R"({"content":"42","created_at":"2025-06-01T12:34:57Z","role":"tool","tool_call_id":"call_1"})"},
      {text_message(),
       R"({"audio_file_path":"/cache/audio/recording_20250601_123456.wav","role":"user",)"
       R"("content":[{"type":"text","text":"hi \"there\""},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}],)"
       R"("created_at":"2025-06-01T12:34:56.250Z"})",
       R"({"audio_file_path":"/cache/audio/recording_20250601_123456.wav",)"
       R"("content":[{"text":"hi \"there\"","type":"text"},)"
       R"({"image_url":{"url":"data:image/png;base64,AAAA"},"type":"image_url"}],)"
       R"("created_at":"2025-06-01T12:34:56.250Z","role":"user"})"},
      {ConversationTextMessage{std::nullopt, "assistant", {}, date_time("2025-06-01T00:00:00Z")},
       R"({"audio_file_path":null,"role":"assistant","content":[],"created_at":"2025-06-01T00:00:00Z"})",
       R"({"audio_file_path":null,"content":[],"created_at":"2025-06-01T00:00:00Z","role":"assistant"})"},
  };
  // Each message makes two round trips, one through its text and one through a JSON value.
  for (const auto& c : cases) {
    EXPECT_EQ(*json::to_text(c.message), c.text);
    EXPECT_EQ(json::value_to_text(*json::to_value(c.message)), c.value);
    // Reads the expected literal and not the writer's output, so a mistake made alike in writing
    // and reading can't cancel itself out.
    auto from_text = json::from_text<ConversationMessage>(c.text);
    // A failed read has no message to compare, so the test stops here with the reader's error.
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(*from_text, c.message) << c.text;
    // The value lists its keys in sorted order, so this read also shows that the order of keys
    // does not matter.
    auto from_value = json::from_value<ConversationMessage>(*json::to_value(c.message));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, c.message) << c.text;
  }
}

// The kinds are tried in order (tool calls, tool result, text) and the first
// that fits wins; when none does, their own messages are dropped.
TEST(ConversationRecords, MessageReadsAsTheFirstKindThatFits) {
  // The one text expected for each failing row below, whatever the cause: a wrong type, a missing
  // key, a bad date or an extra array element.
  constexpr const char* kNoMatch =
      "data did not match any variant of untagged enum ConversationMessage";
  // Success rows show what the winning kind keeps. Keys it doesn't know are dropped, so the second
  // row loses its "content", "tool_call_id" and "audio_file_path" once "tool_calls" has read.
  // Missing "content" becomes [], but an explicit null fails, while "audio_file_path" may be
  // missing or null. Times are turned to UTC: 12:34:56+02:00 is written as 10:34:56Z. In array
  // form the number and types of the elements decide the kind, and a fifth element after a full
  // text message fits none.
  const ReadCase cases[] = {
      {R"({"role":"tool","tool_call_id":"a","content":"42","created_at":"2025-06-01T12:34:56Z"})",
       nullptr},
      {R"({"role":"assistant","tool_call_id":"a","content":"42","audio_file_path":"x",
          "tool_calls":[{"id":"c","function":{"client_name":"m","name":"t","arguments":"{}"}}],
          "created_at":"2025-06-01T12:34:56Z"})",
       nullptr,
       R"({"role":"assistant","tool_calls":[{"id":"c","function":{"client_name":"m","name":"t",)"
       R"("arguments":"{}"}}],"created_at":"2025-06-01T12:34:56Z"})"},
      // a text message would fit too: the earlier kind wins
      {R"({"role":"assistant","tool_calls":[],"created_at":"2025-06-01T12:34:56Z"})", nullptr},
      {R"({"role":"assistant","tool_calls":[],"content":"x","tool_call_id":"a","created_at":"2025-06-01T12:34:56Z"})",
       nullptr, R"({"role":"assistant","tool_calls":[],"created_at":"2025-06-01T12:34:56Z"})"},
      // a "tool_calls" list that does not read leaves the message to the later kinds
      {R"({"role":"tool","tool_calls":[{"id":"c"}],"tool_call_id":"a","content":"42",
          "created_at":"2025-06-01T12:34:56Z"})",
       nullptr,
       R"({"role":"tool","tool_call_id":"a","content":"42","created_at":"2025-06-01T12:34:56Z"})"},
      {R"({"role":"user","created_at":"2025-06-01T12:34:56Z"})", nullptr,
       R"({"audio_file_path":null,"role":"user","content":[],"created_at":"2025-06-01T12:34:56Z"})"},
      {R"({"role":"user","audio_file_path":null,"content":[{"text":"hi","type":"text"}],
          "created_at":"2025-06-01T12:34:56+02:00"})",
       nullptr,
       R"({"audio_file_path":null,"role":"user","content":[{"type":"text","text":"hi"}],)"
       R"("created_at":"2025-06-01T10:34:56Z"})"},
      {R"({"role":"user","content":[["text","hi"],{"type":1,"image_url":["u"]}],"created_at":"2025-06-01T12:34:56Z"})",
       nullptr,
       R"({"audio_file_path":null,"role":"user","content":[{"type":"text","text":"hi"},)"
       R"({"type":"image_url","image_url":{"url":"u"}}],"created_at":"2025-06-01T12:34:56Z"})"},
      // array forms, one per kind
      {R"(["assistant",[],"2025-06-01T12:34:56Z"])", nullptr,
       R"({"role":"assistant","tool_calls":[],"created_at":"2025-06-01T12:34:56Z"})"},
      {R"(["tool","a","42","2025-06-01T12:34:56Z"])", nullptr,
       R"({"role":"tool","tool_call_id":"a","content":"42","created_at":"2025-06-01T12:34:56Z"})"},
      {R"([null,"user",[],"2025-06-01T12:34:56Z"])", nullptr,
       R"({"audio_file_path":null,"role":"user","content":[],"created_at":"2025-06-01T12:34:56Z"})"},
      // none fits
      {R"({"role":"user","content":null,"created_at":"2025-06-01T12:34:56Z"})", kNoMatch},
      {R"({"role":"user","content":"hi","created_at":"2025-06-01T12:34:56Z"})", kNoMatch},
      {R"({"role":"user","content":{},"created_at":"2025-06-01T12:34:56Z"})", kNoMatch},
      {R"({"role":"user","content":[{"type":"video"}],"created_at":"2025-06-01T12:34:56Z"})",
       kNoMatch},
      {R"({"role":"user","audio_file_path":5,"created_at":"2025-06-01T12:34:56Z"})", kNoMatch},
      {R"({"role":"user","content":[]})", kNoMatch},
      {R"({"role":"user","created_at":"yesterday"})", kNoMatch},
      {R"({"created_at":"2025-06-01T12:34:56Z"})", kNoMatch},
      {R"([null,"user",[],"2025-06-01T12:34:56Z",1])", kNoMatch},
      {R"("hello")", kNoMatch},
      {R"(null)", kNoMatch},
  };
  // Reads from parsed JSON values, so the errors carry no line or column.
  testing::check_value_reads<ConversationMessage>(cases);
}

// Broken JSON and a message of no known kind must stay distinguishable. The parser's own error
// comes through unchanged, while a well-formed object that fits no kind gets the general text plus
// a position.
TEST(ConversationRecords, MessageFromTextKeepsTheParserAndDropsKindErrors) {
  // The second and third columns equal the input's length, 30 and 65: the mismatch is reported at
  // the end of the object, not at the key that caused it. The first input is 50 characters long
  // and lacks its closing brace.
  const ReadCase cases[] = {
      {R"({"role":"user","created_at":"2025-06-01T12:34:56Z")",
       "EOF while parsing an object at line 1 column 50"},
      {R"({"role":"user","created_at":5})",
       "data did not match any variant of untagged enum ConversationMessage at line 1 column 30"},
      // a repeated key fails every kind
      {R"({"role":"user","role":"user","created_at":"2025-06-01T12:34:56Z"})",
       "data did not match any variant of untagged enum ConversationMessage at line 1 column 65"},
  };
  testing::check_text_reads<ConversationMessage>(cases);
}

// A part is chosen by its "type" tag, so unlike a whole message it keeps the precise error of the
// part that was picked.
TEST(ConversationRecords, ContentParts) {
  // The tag may be a name or an index: 0 is text, 1 is image_url, and 2 is out of range. Names are
  // matched with case, so "Text" is unknown. In array form the tag is the first element and is
  // taken off before the rest is counted, which is why ["text"] reports length 0. An empty array
  // has no tag at all and reports the missing "type".
  const ReadCase cases[] = {
      {R"({"type":"text","text":"hi"})", nullptr},
      {R"({"text":"hi","type":"text","extra":1})", nullptr, R"({"type":"text","text":"hi"})"},
      {R"({"type":"image_url","image_url":{"url":"https://x/y.png"}})", nullptr},
      {R"({"type":"image_url","image_url":["u"]})", nullptr,
       R"({"type":"image_url","image_url":{"url":"u"}})"},
      {R"(["text","hi"])", nullptr, R"({"type":"text","text":"hi"})"},
      {R"({"type":0,"text":"hi"})", nullptr, R"({"type":"text","text":"hi"})"},
      {R"({"type":2,"text":"hi"})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":"Text","text":"hi"})", "unknown variant `Text`, expected `text` or `image_url`"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"text":"hi"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"text"})", "missing field `text`"},
      {R"({"type":"image_url","image_url":{}})", "missing field `url`"},
      {R"(["text"])",
       "invalid length 0, expected struct variant ChatCompletionMessageContent::Text with 1 "
       "element"},
      {R"("text")",
       "invalid type: string \"text\", expected internally tagged enum "
       "ChatCompletionMessageContent"},
  };
  testing::check_value_reads<llm::ChatCompletionMessageContent>(cases);
  // Needs the text reader, because a parsed value can hold a key only once. Column 21 is the end
  // of the second "type" key, so the read stops before that key's value.
  const ReadCase text_cases[] = {
      {R"({"type":"text","type":"text","text":"hi"})",
       "duplicate field `type` at line 1 column 21"},
  };
  testing::check_text_reads<llm::ChatCompletionMessageContent>(text_cases);
}

// A fragment may carry only a piece of a call. The id, the type and the function's name may be
// missing and are then written as null, while index, function and arguments are required.
TEST(ConversationRecords, StreamedToolCallFragment) {
  // Arguments are kept as a raw string, since a fragment such as {"a" is not valid JSON by itself.
  // The index is a signed 32-bit integer: -1 reads, 2147483648 is one past the maximum and fails,
  // and 1.5 is not rounded. Optional fields may be left out of an object but not out of an array,
  // where the short ["c",3,null] fails and a null has to hold the place.
  const ReadCase cases[] = {
      {R"({"index":0,"function":{"arguments":""}})", nullptr,
       R"({"id":null,"index":0,"type":null,"function":{"name":null,"arguments":""}})"},
      {R"({"id":"c","index":-1,"type":"function","function":{"name":"m--t","arguments":"{\"a\""}})",
       nullptr},
      {R"(["c",3,null,[null,"x"]])", nullptr,
       R"({"id":"c","index":3,"type":null,"function":{"name":null,"arguments":"x"}})"},
      {R"({"function":{"arguments":""}})", "missing field `index`"},
      {R"({"index":0})", "missing field `function`"},
      {R"({"index":0,"function":{"name":"x"}})", "missing field `arguments`"},
      {R"({"index":2147483648,"function":{"arguments":""}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"index":1.5,"function":{"arguments":""}})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"(["c",3,null])",
       "invalid length 3, expected struct ChatCompletionChunkToolCall with 4 elements"},
  };
  testing::check_value_reads<llm::ChatCompletionChunkToolCall>(cases);
  // An id without a type, so that both states of an optional field show up in the two outputs
  // below.
  const llm::ChatCompletionChunkToolCall call{"c", 1, std::nullopt, {"m--t", "{}"}};
  EXPECT_EQ(json::value_to_text(*json::to_value(call)),
            R"({"function":{"arguments":"{}","name":"m--t"},"id":"c","index":1,"type":null})");
  // Debug text keeps the record's field order and marks optional fields with Some(...) or None,
  // where the JSON has the bare value or null.
  EXPECT_EQ(json::debug_text(call),
            "ChatCompletionChunkToolCall { id: Some(\"c\"), index: 1, type: None, function: "
            "ChatCompletionChunkToolCallFunction { name: Some(\"m--t\"), arguments: \"{}\" } }");
}

// All three fields are required in both forms, and the record's own errors come through because
// there is no choice of kinds here.
TEST(ConversationRecords, ToolCallResultReader) {
  // The time reader accepts a space for the T, a small z and a single fraction digit, and the
  // writer puts it in standard form: .5z becomes .500Z. Month 13 has the right shape but is out of
  // range, which gives a different error from a number in place of the string. A number for
  // "content" is refused, not turned into text.
  const ReadCase cases[] = {
      {R"({"tool_call_id":"a","content":"42","created_at":"2025-06-01T12:34:56Z"})", nullptr},
      {R"(["a","42","2025-06-01 12:34:56.5z"])", nullptr,
       R"({"tool_call_id":"a","content":"42","created_at":"2025-06-01T12:34:56.500Z"})"},
      {R"({"tool_call_id":"a","content":"42"})", "missing field `created_at`"},
      {R"({"tool_call_id":"a","content":5,"created_at":"2025-06-01T12:34:56Z"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"tool_call_id":"a","content":"42","created_at":"2025-13-01T12:34:56Z"})",
       "input is out of range"},
      {R"({"tool_call_id":"a","content":"42","created_at":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"(["a","42"])", "invalid length 2, expected struct ToolCallResult with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct ToolCallResult"},
  };
  testing::check_value_reads<ToolCallResult>(cases);
  // Column 34 is the end of the second "tool_call_id" key, so the repeat is caught before the
  // missing or later fields are looked at.
  const ReadCase text_cases[] = {
      {R"({"tool_call_id":"a","tool_call_id":"b","content":"42","created_at":"2025-06-01T12:34:56Z"})",
       "duplicate field `tool_call_id` at line 1 column 34"},
  };
  testing::check_text_reads<ToolCallResult>(text_cases);
}

// Both lists are optional, by key or by position: {}, [] and [["Dravik"]] read, with the lists not
// given left empty. Null does not count as missing and fails.
TEST(ConversationRecords, DumpReader) {
  // A replacement is an array of exactly two strings, and an object is not taken in its place. The
  // length in an error is the number of elements found: 1 for ["a"], 3 for ["a","b","c"].
  const ReadCase cases[] = {
      {R"({})", nullptr, R"({"dictionary":[],"replacements":[]})"},
      {R"([])", nullptr, R"({"dictionary":[],"replacements":[]})"},
      {R"({"dictionary":["Dravik"],"replacements":[["teh","the"],["a","b"]]})", nullptr},
      {R"([["Dravik"]])", nullptr, R"({"dictionary":["Dravik"],"replacements":[]})"},
      {R"({"dictionary":null})", "invalid type: null, expected a sequence"},
      {R"({"replacements":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"replacements":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"replacements":[[]]})", "invalid length 0, expected a tuple of size 2"},
      {R"({"replacements":["a"]})", "invalid type: string \"a\", expected a tuple of size 2"},
      {R"({"replacements":[{"a":"b"}]})", "invalid type: map, expected a tuple of size 2"},
      {R"({"replacements":[["a",5]]})", "invalid type: integer `5`, expected a string"},
      // the first bad element ends the read
      {R"({"replacements":[["a","b"],[1,2],["c"]]})",
       "invalid type: integer `1`, expected a string"},
      {R"([[],[],1])", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ConversationContextDump"},
  };
  testing::check_value_reads<ConversationContextDump>(cases);
}

// The keys are written whether or not their fields are set, so whoever reads the context can count
// on all nine being there.
TEST(ConversationRecords, ContextIsWrittenWithItsNineKeys) {
  // A fresh context: empty lists and text, a null audio path, and the three states at Idle.
  EXPECT_EQ(*json::to_text(ConversationContext{}),
            R"({"dictionary":[],"replacements":[],"transcription_text":"",)"
            R"("current_audio_file_path":null,"conversation":[],"state":"Idle",)"
            R"("copy_text_state":"Idle","screenshot_state":"Idle","pending_tool_call_ids":[]})");
  // Sets each of the nine fields to something other than its default, so a key that is dropped or
  // wired to the wrong field changes the output.
  ConversationContext busy;
  busy.dictionary = {"Dravik"};
  busy.replacements = {{"a", "b"}, {"c", "d"}};
  busy.transcription_text = "hello";
  busy.current_audio_file_path = "/a.wav";
  busy.conversation = {tool_result_message()};
  busy.state = ConversationState::Error;
  busy.copy_text_state = CopyTextState::Copying;
  busy.screenshot_state = ScreenshotState::Screenshotting;
  busy.pending_tool_call_ids = {"call_2"};
  EXPECT_EQ(
      *json::to_text(busy),
      R"({"dictionary":["Dravik"],"replacements":[["a","b"],["c","d"]],)"
      R"("transcription_text":"hello","current_audio_file_path":"/a.wav","conversation":[)"
      R"({"role":"tool","tool_call_id":"call_1","content":"42","created_at":"2025-06-01T12:34:57Z"}],)"
      R"("state":"Error","copy_text_state":"Copying","screenshot_state":"Screenshotting",)"
      R"("pending_tool_call_ids":["call_2"]})");
  // The same context through a JSON value: sorting reaches into the nested message too, but arrays
  // such as the replacement pairs keep their order.
  EXPECT_EQ(
      json::value_to_text(*json::to_value(busy)),
      R"({"conversation":[{"content":"42","created_at":"2025-06-01T12:34:57Z","role":"tool",)"
      R"("tool_call_id":"call_1"}],"copy_text_state":"Copying","current_audio_file_path":"/a.wav",)"
      R"("dictionary":["Dravik"],"pending_tool_call_ids":["call_2"],)"
      R"("replacements":[["a","b"],["c","d"]],"screenshot_state":"Screenshotting",)"
      R"("state":"Error","transcription_text":"hello"})");
  // States are written as plain strings spelled like the enumerators. The busy context covers only
  // Error, so the others are checked here.
  const std::pair<ConversationState, const char*> states[] = {
      {ConversationState::Idle, "\"Idle\""},
      {ConversationState::Listening, "\"Listening\""},
      {ConversationState::Transcribing, "\"Transcribing\""},
      {ConversationState::Transforming, "\"Transforming\""},
      {ConversationState::Error, "\"Error\""},
  };
  for (const auto& [state, text] : states) EXPECT_EQ(*json::to_text(state), text);
}

// Debug text, unlike the JSON, does name the kind: once for the variant's alternative and once for
// the record inside it. Strings are quoted and escaped, while times stand without quotes.
TEST(ConversationRecords, DebugText) {
  const std::vector<ConversationMessage> messages = {tool_call_message(), tool_result_message(),
                                                     text_message()};
  // Parts appear under their variant names, Text and Image, not under the JSON tags "text" and
  // "image_url".
  EXPECT_EQ(
      json::debug_text(messages),
      "[ConversationToolCallMessage(ConversationToolCallMessage { role: \"assistant\", tool_calls: "
      "[ToolCall { id: \"call_1\", function: ToolCallFunction { client_name: \"files\", name: "
      "\"read\", arguments: \"{\\\"path\\\":\\\"a.txt\\\"}\" } }], created_at: "
      "2025-06-01T12:34:56.123456700Z }), "
      "ConversationToolCallResultMessage(ConversationToolCallResultMessage { role: \"tool\", "
      "tool_call_id: \"call_1\", content: \"42\", created_at: 2025-06-01T12:34:57Z }), "
      "ConversationTextMessage(ConversationTextMessage { audio_file_path: "
      "Some(\"/cache/audio/recording_20250601_123456.wav\"), role: \"user\", content: [Text { "
      "text: \"hi \\\"there\\\"\" }, Image { image_url: ChatCompletionMessageContentImageUrl { "
      "url: "
      "\"data:image/png;base64,AAAA\" } }], created_at: 2025-06-01T12:34:56.250Z })]");
  // A record that is not part of a variant has its name only once.
  EXPECT_EQ(
      json::debug_text(ToolCallResult{"a", "42", date_time("2025-06-01T12:34:56Z")}),
      "ToolCallResult { tool_call_id: \"a\", content: \"42\", created_at: 2025-06-01T12:34:56Z }");
}

}  // namespace
}  // namespace dravik
