/*
 * Checks how times are written to and read from JSON text. Most tests walk a table of pairs: the
 * first formats a time, compares both the bare and the quoted form, and parses it back, while
 * others cover spellings that are read but not written, refused input and the limits of the
 * written range. SystemTime is checked apart, since it is written as an object of two numbers.
 */
#include <gtest/gtest.h>

#include "json/api.h"

namespace dravik::json {
namespace {

DateTime at(std::int64_t secs, std::uint32_t nanos = 0) { return DateTime{secs, nanos}; }

// 2025-06-01T12:34:56Z
constexpr std::int64_t kNoon = 1748781296;

TEST(DateTimes, FractionDigits) {
  // The fraction has no digits, or three, six or nine, whichever is the shortest that loses
  // nothing: 250'000'000 gives `.250`, 1'000 gives `.000001`, and 123'456'700 needs all nine and
  // keeps its two zeros.
  const std::pair<DateTime, const char*> cases[] = {
      {at(kNoon), "2025-06-01T12:34:56Z"},
      {at(kNoon, 250'000'000), "2025-06-01T12:34:56.250Z"},
      {at(kNoon, 1'000), "2025-06-01T12:34:56.000001Z"},
      {at(kNoon, 123'456'700), "2025-06-01T12:34:56.123456700Z"},
      {at(kNoon, 1), "2025-06-01T12:34:56.000000001Z"},
      {at(0), "1970-01-01T00:00:00Z"},
      {at(-1), "1969-12-31T23:59:59Z"},
      {at(951782400), "2000-02-29T00:00:00Z"},
  };
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(format_rfc3339(time), text);
    EXPECT_EQ(*to_text(time), std::string("\"") + text + "\"");
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, time) << text;
  }
}

// The years of four digits and the fractions of valid nanoseconds are written by hand; the rest
// as printf writes them. Both agree on where the one range meets the other.
TEST(DateTimes, TheEdgesOfTheWrittenRange) {
  // Not parsed back here, unlike the table above. A full 1'000'000'000 nanoseconds isn't carried
  // into the seconds: it divides evenly into 1000 milliseconds and is written as `.1000`.
  const std::pair<DateTime, const char*> cases[] = {
      {at(253402300799, 999'999'999), "9999-12-31T23:59:59.999999999Z"},
      {at(253402300800), "10000-01-01T00:00:00Z"},
      {at(-62167219200), "0000-01-01T00:00:00Z"},
      {at(-62167219201), "-001-12-31T23:59:59Z"},
      {at(kNoon, 1'000'000'000), "2025-06-01T12:34:56.1000Z"},
  };
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(format_rfc3339(time), text);
    EXPECT_EQ(*to_text(time), std::string("\"") + text + "\"");
  }
}

TEST(DateTimes, AcceptedSpellings) {
  // An offset is subtracted to reach UTC: 12:34:56+02:00 is 10:34:56Z, two hours before `kNoon`. A
  // tenth fraction digit is dropped, and trailing spaces are allowed.
  const std::pair<const char*, DateTime> cases[] = {
      {"2025-06-01 12:34:56+02:00", at(kNoon - 2 * 3600)},
      {"2025-06-01t12:34:56z", at(kNoon)},
      {"2025-06-01T12:34:56UTC", at(kNoon)},
      {"2025-06-01T12:34:56uTc", at(kNoon)},
      {"2025-06-01T12:34:56-05:30", at(kNoon + 5 * 3600 + 30 * 60)},
      {"2025-06-01T12:34:56.5Z  ", at(kNoon, 500'000'000)},
      {"2025-06-01T12:34:56.1234567891Z", at(kNoon, 123'456'789)},
  };
  for (const auto& [text, time] : cases) {
    auto r = parse_rfc3339(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, time) << text;
  }
}

TEST(DateTimes, MalformedTextNamesTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-06-01T12:34", "premature end of input"},
      {"2025-06-01", "premature end of input"},
      {"2025-06-01T12:34:56", "premature end of input"},
      {"2025-06-01X12:34:56Z", "input contains invalid characters"},
      {"2025/06/01T12:34:56Z", "input contains invalid characters"},
      {"2025-06-01T12:34:56Zjunk", "trailing input"},
      {"2025-13-01T12:34:56Z", "input is out of range"},
      {"2025-02-30T12:34:56Z", "input is out of range"},
      {"2025-06-01T24:00:00Z", "input is out of range"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_rfc3339(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  EXPECT_EQ(from_value<DateTime>(nlohmann::json(5)).error(),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
}

TEST(SystemTimes, WrittenAsSecondsAndNanosAndRefusedBeforeEpoch) {
  EXPECT_EQ(*to_text(SystemTime{5, 7}), "{\"secs_since_epoch\":5,\"nanos_since_epoch\":7}");
  // Both writers must refuse, the one to text and the one to a JSON value.
  auto bad = to_text(SystemTime{-1, 0});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "SystemTime must be later than UNIX_EPOCH");
  EXPECT_FALSE(to_value(SystemTime{-1, 0}).ok());
}

}  // namespace
}  // namespace dravik::json
