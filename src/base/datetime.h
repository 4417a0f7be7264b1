#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravik {

// A UTC instant as seconds since 1970 plus nanoseconds, so that any year of
// 0000..9999 fits (std::chrono's nanosecond clock ends in 2262).
struct DateTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;  // 0..999'999'999

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// The wall clock's value as a system time: never read back, written as
// {"secs_since_epoch":S,"nanos_since_epoch":N}.
struct SystemTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

DateTime utc_now();
SystemTime system_now();

// "2025-06-01T12:34:56.250Z": no fraction when the nanoseconds are zero, else
// 3, 6 or 9 digits, whichever is the fewest that holds them exactly.
std::string format_rfc3339(const DateTime& time);
// The same, appended to `out`.
void append_rfc3339(std::string& out, const DateTime& time);

// RFC 3339 with "T", "t" or a space between date and time, any number of
// fraction digits, and "Z", "z", "UTC" (any case) or +HH:MM / -HH:MM.
// Errors are the texts the reader messages carry ("premature end of input", ...).
Result<DateTime> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace dravik
