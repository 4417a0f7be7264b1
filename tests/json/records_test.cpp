/*
 * Converts two small record types to JSON text, to a value tree and to debug text, and reads them
 * back. Specialisations of Record list the fields, and that list decides key names, order,
 * defaults and masking. The tests share kFull, a sample with every member set. Error texts are
 * compared whole, so rewording a reader's message breaks the tables here.
 */
#include <gtest/gtest.h>

#include "json/api.h"

namespace dravik::json {
namespace {

// Differs from the 0 that Sample gives count by itself, so a read that yields 7 proves that the
// default function ran.
std::uint32_t seven() { return 7; }

// Equality is memberwise and compares level exactly, so the tests use values such as 0.5 that
// binary floating point holds without rounding.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 0;
  std::vector<std::string> tags;
  std::optional<std::string> token;
  double level = 0;

  friend bool operator==(const Sample&, const Sample&) = default;
};

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, which is why that namespace is
// closed here and opened again below.
template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order here is both the order of keys in written text and the meaning of positions in the
  // array form. Moving an entry changes what an array reads as.
  static constexpr auto fields = std::make_tuple(
      field("name", &Sample::name), field("note", &Sample::note),
      field("count", &Sample::count).or_default(&seven), field("tags", &Sample::tags).or_empty(),
      field("token", &Sample::token).credential(), field("level", &Sample::level).rename("Level"));
};

template <>
struct Record<Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr auto fields = std::tuple<>();
};

namespace {

const Sample kFull{"n", std::string("x"), 3, {"a", "b"}, std::string("secret"), 0.5};

TEST(Records, TextKeepsDeclarationOrderAndValueSortsKeys) {
  EXPECT_EQ(*to_text(kFull),
            R"({"name":"n","note":"x","count":3,"tags":["a","b"],"token":"secret","Level":0.5})");
  // The value tree sorts keys by byte, so the capital L of "Level" comes before every lower-case
  // name.
  EXPECT_EQ(value_to_text(*to_value(kFull)),
            R"({"Level":0.5,"count":3,"name":"n","note":"x","tags":["a","b"],"token":"secret"})");
  EXPECT_EQ(*to_text(Empty{}), "{}");
  // A count of 0 must be written as 0 and not as 7: defaults apply when reading, not when writing.
  Sample none{"n", std::nullopt, 0, {}, std::nullopt, 0};
  EXPECT_EQ(*to_text(none),
            R"({"name":"n","note":null,"count":0,"tags":[],"token":null,"Level":0.0})");
}

TEST(Records, RoundTripThroughTextAndValue) {
  auto from_t = from_text<Sample>(*to_text(kFull));
  ASSERT_TRUE(from_t.ok()) << from_t.error();
  EXPECT_EQ(*from_t, kFull);
  auto from_v = from_value<Sample>(*to_value(kFull));
  ASSERT_TRUE(from_v.ok()) << from_v.error();
  EXPECT_EQ(*from_v, kFull);
}

// The mask has a fixed length and drops the Some(...) wrapper, so "secret" shows as three stars.
// An absent credential still prints None. The rename to "Level" does not reach debug text, which
// keeps the member's own name.
TEST(Records, DebugTextMasksCredentials) {
  EXPECT_EQ(debug_text(kFull),
            "Sample { name: \"n\", note: Some(\"x\"), count: 3, tags: [\"a\", \"b\"], "
            "token: \"***\", level: 0.5 }");
  Sample none{"n", std::nullopt, 0, {}, std::nullopt, 0};
  EXPECT_EQ(debug_text(none),
            "Sample { name: \"n\", note: None, count: 0, tags: [], token: None, level: 0.0 }");
  EXPECT_EQ(debug_text(Empty{}), "Empty");
}

struct ReadCase {
  const char* json;
  const char* error;  // nullptr: reads as `expected`
  Sample expected{};
};

TEST(Records, ReaderTable) {
  // A lower-case "level" is just an unknown key here, so "Level" still counts as missing. When
  // several members are missing, the first in field order is named: {} reports `name`.
  const ReadCase cases[] = {
      // object form: defaults, optional none, unknown keys skipped
      {R"({"name":"n","Level":1})", nullptr, Sample{"n", std::nullopt, 7, {}, std::nullopt, 1}},
      {R"({"Level":2,"name":"n","extra":{"deep":[1,2]}})", nullptr,
       Sample{"n", std::nullopt, 7, {}, std::nullopt, 2}},
      {R"({"name":"n","Level":1,"note":null,"count":0})", nullptr,
       Sample{"n", std::nullopt, 0, {}, std::nullopt, 1}},
      {R"({})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `Level`"},
      {R"({"level":1,"name":"n"})", "missing field `Level`"},
      // a bad value is reported before a missing member
      {R"({"note":5})", "invalid type: integer `5`, expected a string"},
      // null for a text member, for a defaulted list, and for a credential
      {R"({"name":null,"Level":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","Level":1,"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","Level":1,"count":null})", "invalid type: null, expected u32"},
      // array form
      {R"(["n","x",3,["a","b"],"secret",0.5])", nullptr, kFull},
      {R"(["n",null,3,[],null,0.5])", nullptr, Sample{"n", std::nullopt, 3, {}, std::nullopt, 0.5}},
      {R"(["n"])", "invalid length 1, expected struct Sample with 6 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 6 elements"},
      {R"(["n","x",3,["a","b"],"secret",0.5,1])",
       "invalid length 7, expected fewer elements in array"},
      // other types
      {R"("n")", "invalid type: string \"n\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
  };
  for (const auto& c : cases) {
    // The parser of nlohmann::json throws on malformed text, so each row must be valid JSON; only
    // its shape may be wrong.
    auto r = from_value<Sample>(nlohmann::json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.json;
    }
  }
}

// Members with defaults take them when the array runs out; the first member
// without one (an optional member counts) ends the read at its position.
TEST(Records, ArrayFormTakesTailDefaultsUntilARequiredMember) {
  // Two elements fill name and note, count becomes 7 and tags becomes empty. Then token, at index
  // 4, has no default, so the message says 4 although the array holds 2.
  auto r = from_value<Sample>(nlohmann::json::parse(R"(["n",null])"));
  EXPECT_EQ(r.error(), "invalid length 4, expected struct Sample with 6 elements");
}

}  // namespace
}  // namespace dravik::json
