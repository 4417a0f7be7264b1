/*
 * Checks numbers in JSON: the text layout of doubles, and the range and type checks on integers.
 * Floats are written directly, through a JSON value and as debug text, then read back and
 * compared. Integers are read from ready JSON values, where the error names the kind of input, its
 * value and the type wanted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/api.h"

namespace dravik::json {
namespace {

struct FloatCase {
  double value;
  const char* text;
  const char* debug;
};

TEST(Floats, TextLayoutMatchesShortestRoundTrip) {
  // Plain decimals give way to an exponent at 1e16 and below 1e-5. At 1e-5 itself the two layouts
  // part: JSON writes `0.00001` and debug text `1e-5`. Whole numbers keep `.0`, so they still read
  // as floats.
  const FloatCase cases[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {0.5, "0.5", "0.5"},
      {12.0, "12.0", "12.0"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1e16, "1e16", "1e16"},
      {1.5e16, "1.5e16", "1.5e16"},
      {1e-5, "0.00001", "1e-5"},
      {1e-6, "1e-6", "1e-6"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {5e-324, "5e-324", "5e-324"},
      {-123.456, "-123.456", "-123.456"},
      {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    std::string text;
    Codec<double>::write_text(text, c.value);
    EXPECT_EQ(text, c.text) << c.text;
    EXPECT_EQ(debug_text(c.value), c.debug) << c.text;
    // The value form written out as text gives the same layout, and it reads back.
    EXPECT_EQ(value_to_text(*to_value(c.value)), c.text);
    auto back = from_text<double>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.value);
    // Needed because -0.0 equals 0.0, so the comparison above would miss a lost sign.
    EXPECT_EQ(std::signbit(*back), std::signbit(c.value));
  }
}

TEST(Floats, NonFiniteIsWrittenAsNullAndDoesNotReadBack) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(*to_text(v), "null");
    EXPECT_TRUE(to_value(v)->is_null());
  }
  // Null is refused for a plain double, so a value that wasn't finite can be written but not read
  // again. Reading from text adds the position, here the last letter of `null`.
  auto back = from_text<double>("null");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), "invalid type: null, expected f64 at line 1 column 4");
}

TEST(Floats, FloatMembersReadIntegers) {
  EXPECT_EQ(*from_value<double>(nlohmann::json(5)), 5.0);
  EXPECT_EQ(*from_value<double>(nlohmann::json(-5)), -5.0);
}

struct IntCase {
  nlohmann::json input;
  const char* u8_error;  // nullptr: reads
  const char* u32_error;
};

TEST(Integers, RangeAndTypeChecks) {
  // 5.0 is refused although it is whole, since the kind of number is checked and not just its
  // value. 256 is too large for u8 but fits u32.
  const IntCase cases[] = {
      {0, nullptr, nullptr},
      {255, nullptr, nullptr},
      {256, "invalid value: integer `256`, expected u8", nullptr},
      {4294967296ULL, "invalid value: integer `4294967296`, expected u8",
       "invalid value: integer `4294967296`, expected u32"},
      {-1, "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u32"},
      {5.0, "invalid type: floating point `5.0`, expected u8",
       "invalid type: floating point `5.0`, expected u32"},
      {5.5, "invalid type: floating point `5.5`, expected u8",
       "invalid type: floating point `5.5`, expected u32"},
      {"5", "invalid type: string \"5\", expected u8", "invalid type: string \"5\", expected u32"},
      {nullptr, "invalid type: null, expected u8", "invalid type: null, expected u32"},
      {true, "invalid type: boolean `true`, expected u8",
       "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto a = from_value<std::uint8_t>(c.input);
    auto b = from_value<std::uint32_t>(c.input);
    if (c.u8_error) {
      ASSERT_FALSE(a.ok()) << c.input;
      EXPECT_EQ(a.error(), c.u8_error);
    } else {
      EXPECT_TRUE(a.ok()) << c.input;
    }
    if (c.u32_error) {
      ASSERT_FALSE(b.ok()) << c.input;
      EXPECT_EQ(b.error(), c.u32_error);
    } else {
      EXPECT_TRUE(b.ok()) << c.input;
    }
  }
  // The largest 64-bit value has to survive exactly; a detour through double would round it.
  EXPECT_EQ(*from_value<std::uint64_t>(nlohmann::json(18446744073709551615ULL)),
            18446744073709551615ULL);
}

// Errors spell the number out in full, whereas the float writer changes to an exponent from 1e16
// on.
TEST(Integers, HugeFloatsAreNamedInPlainDecimals) {
  auto r = from_value<std::uint32_t>(nlohmann::json(1e20));
  EXPECT_EQ(r.error(), "invalid type: floating point `100000000000000000000.0`, expected u32");
}

}  // namespace
}  // namespace dravik::json
