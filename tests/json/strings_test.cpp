/*
 * Checks how strings, scalars and containers pass between C++ values and JSON, along with the
 * UTF-8 repair and white-space helpers. Most tests walk a table of inputs and exact expected
 * results. Strings are written and then read back, while type errors go through from_value, whose
 * messages carry no position.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "json/api.h"

namespace dravik::json {
namespace {

TEST(Strings, EscapingTable) {
  // Control characters without a short escape become four lower-case hex digits, while 0x7f, the
  // slash and multi-byte characters are written as they are. The row with a zero byte passes its
  // length, 3, because a plain literal would end at that byte.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"quote \" and \\", "\"quote \\\" and \\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/ stays", "\"/ stays\""},
      {"\x7f", "\"\x7f\""},
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\t\xc3\xa9\"\xe2\x82\xac\n", "\"\\t\xc3\xa9\\\"\xe2\x82\xac\\n\""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(*to_text(input), expected);
    auto back = from_text<std::string>(expected);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, input);
  }
}

TEST(Strings, ReadersAcceptEveryJsonEscape) {
  // The raw literal hands the backslashes to the parser untouched. The pair D83D DE00 combines to
  // U+1F600, which is the four bytes f0 9f 98 80 in the result. Upper-case and lower-case hex
  // digits are both covered.
  auto r = from_text<std::string>(R"("\/\u00e9\uD83D\uDE00\"")");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "/\xc3\xa9\xf0\x9f\x98\x80\"");
}

TEST(Strings, InvalidUtf8IsReplacedWhereItEnters) {
  // The replacement character U+FFFD is the bytes ef bf bd. A sequence that can never become valid
  // costs one replacement for each byte: ed a0 80 gives three and c0 af gives two. The literals
  // around \xff are split because a hex escape would otherwise swallow the following b.
  const std::pair<std::string, std::string> cases[] = {
      {"ok", "ok"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},                                    // cut short
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},    // a surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                    // overlong
      {"\xc3\xa9\xc3", "\xc3\xa9\xef\xbf\xbd"},                    // cut short after a whole one
      {"\xe2\x82\xac x \xc3 y", "\xe2\x82\xac x \xef\xbf\xbd y"},  // after text already written
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(to_valid_utf8(input), expected);
    // Writing never produces invalid JSON text, and parsing repairs raw bytes too.
    EXPECT_EQ(*to_text(input), "\"" + expected + "\"");
    // The input is pasted between quotes unescaped, so rows must not contain quotes, backslashes
    // or control characters.
    EXPECT_EQ(*from_text<std::string>("\"" + input + "\""), expected);
  }
}

TEST(Strings, WhiteSpaceIsUnicodes) {
  const std::pair<std::string, std::string> trimmed[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\u3000x\u00a0\u2029", "x"},        // ideographic, no-break and paragraph spaces
      {"\u200bx\u200b", "\u200bx\u200b"},  // a zero-width space is not white space
      {" caf\u00e9", "caf\u00e9"},         // a last scalar of two bytes stays whole
      {"\u1680\U0001F600 ", "\U0001F600"},
  };
  for (const auto& [text, expected] : trimmed) {
    EXPECT_EQ(trim_white_space(text), expected) << text;
    // Ties the two helpers together: a text is blank exactly when trimming leaves nothing, the
    // empty text included.
    EXPECT_EQ(is_blank(text), expected.empty()) << text;
  }
}

TEST(Strings, TypeErrors) {
  // Signed and unsigned integers are both reported as "integer", and arrays and objects are called
  // "sequence" and "map" in messages.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nullptr, "invalid type: null, expected a string"},
      {5, "invalid type: integer `5`, expected a string"},
      {-5, "invalid type: integer `-5`, expected a string"},
      {false, "invalid type: boolean `false`, expected a string"},
      {nlohmann::json::array(), "invalid type: sequence, expected a string"},
      {nlohmann::json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(from_value<std::string>(input).error(), message);
  }
  EXPECT_EQ(from_value<bool>(nlohmann::json(nullptr)).error(),
            "invalid type: null, expected a boolean");
  // The offending string is quoted with its escapes, so a newline in the input cannot break the
  // message across lines.
  EXPECT_EQ(from_value<std::uint32_t>(nlohmann::json("a\"b\n")).error(),
            "invalid type: string \"a\\\"b\\n\", expected u32");
}

TEST(Containers, ListsPairsMapsAndBytes) {
  std::vector<std::uint8_t> bytes{0, 17, 255};
  EXPECT_EQ(*to_text(bytes), "[0,17,255]");
  // 256 is one past the largest u8. It is an integer, so the complaint is about its value and not
  // its type.
  EXPECT_EQ(from_value<std::vector<std::uint8_t>>(nlohmann::json::parse("[0,256]")).error(),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(from_value<std::vector<std::string>>(nlohmann::json(nullptr)).error(),
            "invalid type: null, expected a sequence");

  std::pair<std::string, std::uint32_t> pair{"a", 1};
  EXPECT_EQ(*to_text(pair), "[\"a\",1]");
  using Pair = std::pair<std::string, std::uint32_t>;
  EXPECT_EQ(from_value<Pair>(nlohmann::json::parse("[\"a\"]")).error(),
            "invalid length 1, expected a tuple of size 2");
  // The list is also too short, but elements are read in order, so the bad first element is
  // reported before the missing second one.
  EXPECT_EQ(from_value<Pair>(nlohmann::json::parse("[5]")).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(from_value<Pair>(nlohmann::json::parse("[]")).error(),
            "invalid length 0, expected a tuple of size 2");
  EXPECT_EQ(from_value<Pair>(nlohmann::json::parse("[\"a\",1,2]")).error(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(from_value<Pair>(nlohmann::json::parse("{}")).error(),
            "invalid type: map, expected a tuple of size 2");

  // Inserted as b, a but written as a, b, because std::map iterates in key order.
  std::map<std::string, std::string> map{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(*to_text(map), "{\"a\":\"1\",\"b\":\"2\"}");
  EXPECT_EQ(debug_text(map), "{\"a\": \"1\", \"b\": \"2\"}");
  // The call is wrapped in parentheses because the comma between the map's template arguments
  // would otherwise split the macro's arguments.
  EXPECT_EQ(
      (from_value<std::map<std::string, std::string>>(nlohmann::json::parse("{\"a\":1}")).error()),
      "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace dravik::json
