/*
 * Pins down the text parser: where each error is placed, how deep nesting may go, and how record
 * errors gain a position when read from text. The same record read from a value tree behaves
 * differently for repeated keys, which is checked side by side. A last test writes parsed
 * documents and parses them again to show that nothing is lost.
 */
#include <gtest/gtest.h>

#include "json/api.h"

namespace dravik::json {
namespace {

// Both members are required, so leaving out either is an error, and the array form needs exactly
// two elements.
struct Pair2 {
  std::string close;
  std::vector<std::string> keys;
};

}  // namespace

template <>
struct Record<Pair2> {
  static constexpr std::string_view name = "Pair2";
  static constexpr auto fields =
      std::make_tuple(field("close", &Pair2::close), field("keys", &Pair2::keys));
};

namespace {

TEST(TextReader, SyntaxErrorsCarryPositions) {
  // Lines count from 1 and restart the column. The column is that of the last character looked at,
  // so empty input gives 0. In "[1,]" the error points at the bracket in column 4, not at the
  // comma.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\n\n  nux", "expected ident at line 3 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_text(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(TextReader, DeepNestingIsRefused) {
  // The 257th opening bracket is the one refused, so the closing half is never reached.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  auto r = parse_text(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 257");
  // The library's own parser accepts this depth, so converting its tree needs a limit too. A tree
  // has no text, hence no position in the message.
  nlohmann::json value = nlohmann::json::parse(deep);
  EXPECT_EQ(node_from_value(value).error(), "recursion limit exceeded");
  std::string fine(200, '[');
  fine += std::string(200, ']');
  EXPECT_TRUE(parse_text(fine).ok());
}

TEST(TextReader, RecordMessagesFromTextCarryPositions) {
  // A duplicate is noticed at the end of the second key, column 30, before its value is read. A
  // missing field is noticed only at the closing brace, column 11.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"close":5,"keys":[]})",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"close":"a","keys":[],"close":"b"})", "duplicate field `close` at line 1 column 30"},
      {R"({"keys":[]})", "missing field `close` at line 1 column 11"},
      {"{\n  \"close\": \"a\",\n  \"keys\": {}\n}",
       "invalid type: map, expected a sequence at line 3 column 10"},
      {R"(["a",[],1])", "trailing characters at line 1 column 9"},
      {R"(["a"])", "invalid length 1, expected struct Pair2 with 2 elements at line 1 column 5"},
  };
  for (const auto& [text, message] : cases) {
    auto r = from_text<Pair2>(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // In a value the last of repeated keys wins; no error is possible.
  auto v = from_value<Pair2>(nlohmann::json::parse(R"({"close":"a","keys":[],"close":"b"})"));
  // The library's parser has already dropped the first `close` by the time from_value sees the
  // tree.
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->close, "b");
}

// Parsing the written text gives back the same tree, for any nesting of values.
TEST(TextReader, WriteParseRoundTrip) {
  // The second document holds the largest unsigned and smallest signed 64-bit integers, which
  // would lose digits if they passed through a double.
  const char* documents[] = {
      R"({"a":[1,-2,3.5,true,false,null,"x\n"],"b":{"c":{}},"d":[],"e":1e-7})",
      R"([18446744073709551615,-9223372036854775808,0.1,"\u0001"])",
  };
  for (const char* text : documents) {
    auto parsed = parse_text(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    std::string written = value_to_text(node_to_value(*parsed));
    auto again = parse_text(written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(value_to_text(node_to_value(*again)), written);
    // Comparing with an independent parser catches a mistake that reading and writing might share.
    EXPECT_EQ(node_to_value(*again), nlohmann::json::parse(text));
  }
}

}  // namespace
}  // namespace dravik::json
