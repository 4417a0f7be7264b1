/*
 * Checks the JSON forms of the chat completion records. Streamed chunks are read from text, tool
 * call fragments and content parts are both read and written, and messages are written to a JSON
 * value. The reading tests walk tables in which a row gives either the start of an error or the
 * expected record. Text output keeps the record's member order, while a JSON value sorts its keys,
 * so expected strings differ between the two.
 */
#include "records/chat_records_json.h"

#include <gtest/gtest.h>

namespace dravik::llm {
namespace {

using dravik::DateTime;

// Wraps one fragment in the smallest chunk that can hold it: id "c", one choice with index 0, no
// content. The rows can then spell out only the fragment they are about.
ChatCompletionChunk tool_call_chunk(ChatCompletionChunkToolCall fragment) {
  return ChatCompletionChunk{"c", {{0, {std::nullopt, std::vector{std::move(fragment)}}}}};
}

// expected has a default so that error rows can leave it out; it is not looked at when error is
// set.
struct ChunkCase {
  const char* name;
  const char* text;
  const char* error;  // the start of the reading error; nullptr when it reads as `expected`
  ChatCompletionChunk expected{};
};

// A chunk needs its id and choices, and a fragment its index, function and arguments; content,
// tool_calls and a fragment's id, type and name may be missing or null. An empty tool_calls list
// is not the same as none: it reads as an empty vector, while null and a missing key both read as
// nullopt.
TEST(ChatCompletionChunk, ReadsFromEventData) {
  // The index is a 32-bit signed integer: 2147483648 is one too large, and 1e2 is refused as
  // floating point although its value is whole. The smallest index is spelled -2147483647 - 1
  // because 2147483648 alone does not fit an int. In the array row each level lists its members in
  // order: chunk [id, choices], choice [index, delta], delta [content, tool_calls], fragment [id,
  // index, type, function], function [name, arguments]; the 3 is therefore the fragment's index.
  const std::vector<ChunkCase> cases = {
      {"content delta",
       R"({"id":"c","choices":[{"index":0,"delta":{"content":"Hi"}}]})",
       nullptr,
       {"c", {{0, {"Hi", std::nullopt}}}}},
      {"fragment with index and arguments only",
       R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a\""}}]}}]})",
       nullptr, tool_call_chunk({std::nullopt, 0, std::nullopt, {std::nullopt, "{\"a\""}})},
      {"full fragment",
       R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"id":"call_1","index":1,"type":"function","function":{"name":"fs--read","arguments":""}}]}}]})",
       nullptr, tool_call_chunk({"call_1", 1, "function", {"fs--read", ""}})},
      {"fragment without index",
       R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"function":{"arguments":""}}]}}]})",
       "missing field `index`"},
      {"fragment without function",
       R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0}]}}]})",
       "missing field `function`"},
      {"function without arguments",
       R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"name":"x"}}]}}]})",
       "missing field `arguments`"},
      {"empty delta",
       R"({"id":"c","choices":[{"index":0,"delta":{}}]})",
       nullptr,
       {"c", {{0, {}}}}},
      {"null content and tool calls",
       R"({"id":"c","choices":[{"index":0,"delta":{"content":null,"tool_calls":null}}]})",
       nullptr,
       {"c", {{0, {}}}}},
      {"empty tool call list",
       R"({"id":"c","choices":[{"index":0,"delta":{"content":"x","tool_calls":[]}}]})",
       nullptr,
       {"c", {{0, {"x", std::vector<ChatCompletionChunkToolCall>{}}}}}},
      {"chunk without id", R"({"choices":[]})", "missing field `id`"},
      {"empty choices", R"({"id":"c","choices":[]})", nullptr, {"c", {}}},
      {"keys the records do not name",
       R"({"id":"c","object":"chat.completion.chunk","model":{"x":[1,2]},"usage":null,"created":17,)"
       R"("choices":[{"index":0,"finish_reason":null,"logprobs":[true],"delta":{"role":"assistant","content":"a"}}]})",
       nullptr,
       {"c", {{0, {"a", std::nullopt}}}}},
      {"index too large", R"({"id":"c","choices":[{"index":2147483648,"delta":{}}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {"index with a fraction", R"({"id":"c","choices":[{"index":1.5,"delta":{}}]})",
       "invalid type: floating point `1.5`, expected i32"},
      {"index with an exponent", R"({"id":"c","choices":[{"index":1e2,"delta":{}}]})",
       "invalid type: floating point"},
      {"negative index",
       R"({"id":"c","choices":[{"index":-1,"delta":{}}]})",
       nullptr,
       {"c", {{-1, {}}}}},
      {"smallest index",
       R"({"id":"c","choices":[{"index":-2147483648,"delta":{}}]})",
       nullptr,
       {"c", {{-2147483647 - 1, {}}}}},
      {"whitespace around the value",
       " \t\r\n{\"id\":\"c\",\"choices\":[]}\n\t ",
       nullptr,
       {"c", {}}},
      {"characters after the value", R"({"id":"c","choices":[]} x)", "trailing characters"},
      {"second value after the first", R"({"id":"c","choices":[]}{})", "trailing characters"},
      {"repeated key", R"({"id":"c","id":"d","choices":[]})", "duplicate field `id`"},
      {"id of the wrong kind", R"({"id":5,"choices":[]})",
       "invalid type: integer `5`, expected a string"},
      {"choices of the wrong kind", R"({"id":"c","choices":{}})",
       "invalid type: map, expected a sequence"},
      {"null delta", R"({"id":"c","choices":[{"index":0,"delta":null}]})",
       "invalid type: null, expected struct ChatCompletionChunkDelta"},
      {"chunk not an object", R"("c")",
       "invalid type: string \"c\", expected struct ChatCompletionChunk"},
      {"array forms", R"(["c",[[0,[null,[[null,3,null,[null,"{}"]]]]]]])", nullptr,
       tool_call_chunk({std::nullopt, 3, std::nullopt, {std::nullopt, "{}"}})},
      {"fragment array too short", R"(["c",[[0,[null,[[null,3,null]]]]]])",
       "invalid length 3, expected struct ChatCompletionChunkToolCall with 4 elements"},
      {"chunk array too short", R"(["c"])",
       "invalid length 1, expected struct ChatCompletionChunk with 2 elements"},
      {"chunk array too long", R"(["c",[],1])", "trailing characters"},
      {"not JSON", "data", "expected value"},
  };
  for (const auto& c : cases) {
    auto chunk = chat_completion_chunk_from_json(c.text);
    if (c.error) {
      ASSERT_FALSE(chunk.ok()) << c.name;
      // Comparing only the start leaves open what follows, such as a position or, in the 1e2 row,
      // how the number is printed.
      EXPECT_TRUE(chunk.error().starts_with(c.error)) << c.name << ": " << chunk.error();
    } else {
      // A failed assertion leaves the whole test, so later rows do not run; the name in the
      // message tells which row stopped it.
      ASSERT_TRUE(chunk.ok()) << c.name << ": " << chunk.error();
      EXPECT_EQ(*chunk, c.expected) << c.name;
    }
  }
}

TEST(ChatCompletionChunkToolCall, WrittenWithEveryKeyAndReadBack) {
  // Absent members are written as null, so a fragment has the same keys whatever it holds. The
  // second string lists them sorted, inside function as well.
  ChatCompletionChunkToolCall bare{std::nullopt, 0, std::nullopt, {std::nullopt, "{}"}};
  EXPECT_EQ(*json::to_text(bare),
            R"({"id":null,"index":0,"type":null,"function":{"name":null,"arguments":"{}"}})");
  EXPECT_EQ(json::value_to_text(*json::to_value(bare)),
            R"({"function":{"arguments":"{}","name":null},"id":null,"index":0,"type":null})");

  // The arguments are themselves JSON text but are kept as a plain string, so their quotes are
  // escaped when written and must survive both ways back. The debug text escapes them once more.
  ChatCompletionChunkToolCall full{"call_1", -1, "function", {"fs--read", "{\"path\":\"/tmp\"}"}};
  EXPECT_EQ(*json::from_text<ChatCompletionChunkToolCall>(*json::to_text(full)), full);
  EXPECT_EQ(*json::from_value<ChatCompletionChunkToolCall>(*json::to_value(full)), full);
  EXPECT_EQ(json::debug_text(full),
            "ChatCompletionChunkToolCall { id: Some(\"call_1\"), index: -1, type: "
            "Some(\"function\"), function: "
            "ChatCompletionChunkToolCallFunction { name: Some(\"fs--read\"), arguments: "
            "\"{\\\"path\\\":\\\"/tmp\\\"}\" } }");

  // From a JSON value, a surplus element is reported with the full length, 5. When a chunk is read
  // from text, an array that is too long gives "trailing characters" instead.
  auto surplus = json::from_value<ChatCompletionChunkToolCall>(
      nlohmann::json::parse(R"([null,0,null,[null,""],1])"));
  ASSERT_FALSE(surplus.ok());
  EXPECT_EQ(surplus.error(), "invalid length 5, expected fewer elements in array");
}

struct ContentCase {
  const char* name;
  const char* text;
  const char* error;  // the start of the reading error; nullptr when it reads as `expected`
  ChatCompletionMessageContent expected{};
};

TEST(ChatCompletionMessageContent, ReadsByItsTag) {
  // The two values that the good rows must give, however the input spells them.
  const ChatCompletionMessageContent hi = ChatCompletionMessageContentText{"hi"};
  const ChatCompletionMessageContent image = ChatCompletionMessageContentImage{{"https://x/y.png"}};
  // The tag may be a name or the variant's index, 0 for text and 1 for an image. 2 is out of
  // range, while -1 is refused as the wrong type. The tag may come last, so keys met before it
  // must be kept until the kind is known. Keys of the other kind are skipped: an image with only a
  // text reports a missing image_url. In the array form the tag is taken off before counting,
  // hence length 0 for ["text"].
  const std::vector<ContentCase> cases = {
      {"text part", R"({"type":"text","text":"hi"})", nullptr, hi},
      {"tag as the last key", R"({"text":"hi","other":[1],"type":"text"})", nullptr, hi},
      {"image part", R"({"type":"image_url","image_url":{"url":"https://x/y.png"}})", nullptr,
       image},
      {"image URL in array form", R"({"type":"image_url","image_url":["https://x/y.png"]})",
       nullptr, image},
      {"variant index 0", R"({"type":0,"text":"hi"})", nullptr, hi},
      {"variant index 1", R"({"type":1,"image_url":{"url":"https://x/y.png"}})", nullptr, image},
      {"array form", R"(["text","hi"])", nullptr, hi},
      {"array form of an image", R"(["image_url",["https://x/y.png"]])", nullptr, image},
      {"unknown tag", R"({"type":"video","text":"hi"})",
       "unknown variant `video`, expected `text` or `image_url`"},
      {"variant index out of range", R"({"type":2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"negative tag", R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {"tag of the wrong kind", R"({"type":null,"text":"hi"})",
       "invalid type: null, expected variant identifier"},
      {"missing tag", R"({"text":"hi"})", "missing field `type`"},
      {"repeated tag", R"({"type":"text","type":"text","text":"hi"})", "duplicate field `type`"},
      {"missing text", R"({"type":"text"})", "missing field `text`"},
      {"missing image URL", R"({"type":"image_url","text":"hi"})", "missing field `image_url`"},
      {"image URL without url", R"({"type":"image_url","image_url":{}})", "missing field `url`"},
      {"empty array", R"([])", "missing field `type`"},
      {"array without the field", R"(["text"])",
       "invalid length 0, expected struct variant ChatCompletionMessageContent::Text with 1 "
       "element"},
      {"not an object", R"(5)",
       "invalid type: integer `5`, expected internally tagged enum ChatCompletionMessageContent"},
  };
  for (const auto& c : cases) {
    auto from_text = json::from_text<ChatCompletionMessageContent>(c.text);
    if (c.error) {
      ASSERT_FALSE(from_text.ok()) << c.name;
      EXPECT_TRUE(from_text.error().starts_with(c.error)) << c.name << ": " << from_text.error();
    } else {
      ASSERT_TRUE(from_text.ok()) << c.name << ": " << from_text.error();
      EXPECT_EQ(*from_text, c.expected) << c.name;
    }
    // The same rules hold when reading from a JSON value (a repeated key cannot exist there).
    if (std::string_view(c.name) == "repeated tag") continue;
    auto from_value = json::from_value<ChatCompletionMessageContent>(nlohmann::json::parse(c.text));
    EXPECT_EQ(from_value.ok(), from_text.ok()) << c.name;
    // The expectation above does not end the loop when the two readers disagree, so error() is
    // asked for only if this read did fail.
    if (c.error && !from_value.ok()) {
      EXPECT_TRUE(from_value.error().starts_with(c.error)) << c.name << ": " << from_value.error();
    }
  }
}

TEST(ChatCompletionMessageContent, WrittenTagFirstAsTextAndSortedAsValue) {
  // The tag is "image_url" in JSON, but the debug text calls the variant Image; the two names are
  // independent.
  const ChatCompletionMessageContent text = ChatCompletionMessageContentText{"hi"};
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  const ChatCompletionMessageContent image = ChatCompletionMessageContentImage{{png}};
  EXPECT_EQ(*json::to_text(text), R"({"type":"text","text":"hi"})");
  EXPECT_EQ(json::value_to_text(*json::to_value(text)), R"({"text":"hi","type":"text"})");
  EXPECT_EQ(*json::to_text(image), R"({"type":"image_url","image_url":{"url":")" + png + R"("}})");
  EXPECT_EQ(*json::from_text<ChatCompletionMessageContent>(*json::to_text(image)), image);
  EXPECT_EQ(*json::from_value<ChatCompletionMessageContent>(*json::to_value(image)), image);
  EXPECT_EQ(json::debug_text(text), "Text { text: \"hi\" }");
  EXPECT_EQ(json::debug_text(image),
            "Image { image_url: ChatCompletionMessageContentImageUrl { url: \"" + png + "\" } }");
}

TEST(ChatCompletionMessage, WrittenAsTheObjectOfItsKind) {
  // Fractions of a second are written with no digits, three, six or nine, the fewest that lose
  // nothing: 250'000'000 nanoseconds give .250, 250'001'000 give .250001 and 250'000'100 give
  // .250000100.
  const DateTime at{1748766896, 0};  // 2025-06-01T08:34:56Z
  struct Case {
    ChatCompletionMessage message;
    const char* json;
  };
  // The record type decides which keys are written, with no tag naming it. A text message has a
  // list of content parts and a created_at, a tool call message has tool_calls, and a tool result
  // has its content as a plain string with the tool_call_id. Empty lists are written as [] and not
  // left out.
  const std::vector<Case> cases = {
      {ChatCompletionTextMessage{"user", {}, at},
       R"({"content":[],"created_at":"2025-06-01T08:34:56Z","role":"user"})"},
      {ChatCompletionTextMessage{
           "user", {ChatCompletionMessageContentText{"hi"}}, {at.secs, 250'000'000}},
       R"({"content":[{"text":"hi","type":"text"}],"created_at":"2025-06-01T08:34:56.250Z","role":"user"})"},
      {ChatCompletionTextMessage{"system", {}, {at.secs, 250'001'000}},
       R"({"content":[],"created_at":"2025-06-01T08:34:56.250001Z","role":"system"})"},
      {ChatCompletionTextMessage{"system", {}, {at.secs, 250'000'100}},
       R"({"content":[],"created_at":"2025-06-01T08:34:56.250000100Z","role":"system"})"},
      {ChatCompletionToolCallMessage{"assistant", {{"call_1", "function", {"fs--read", "{}"}}}},
       R"({"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"fs--read"},"id":"call_1","type":"function"}]})"},
      {ChatCompletionToolCallMessage{"assistant", {}}, R"({"role":"assistant","tool_calls":[]})"},
      {ChatCompletionToolCallResultMessage{"tool", "42", "call_1"},
       R"({"content":"42","role":"tool","tool_call_id":"call_1"})"},
  };
  // The writer returns a JSON value, so the keys in the expected strings are sorted at each level.
  for (const auto& c : cases)
    EXPECT_EQ(json::value_to_text(chat_completion_message_to_json(c.message)), c.json);
}

}  // namespace
}  // namespace dravik::llm
