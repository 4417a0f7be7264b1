/*
 * Converts between UTC instants and RFC 3339 text with its own calendar arithmetic. Writing splits
 * the seconds into a day number and the seconds within that day, and civil_from_days turns the day
 * number into a date. Reading walks the text once with Scanner, checks the ranges, and
 * days_from_civil turns the date back into a day number. Both calendar functions count years from
 * 1 March, so the leap day comes last in its year. No state is kept between calls, and a failed
 * parse returns one of four fixed texts.
 */
#include "base/datetime.h"

#include <cctype>
#include <chrono>
#include <cstdio>

namespace dravik {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year before, because the counted year starts on 1 March.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
  // shifted first to round down, which keeps yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0 to February = 11, and (153 * month + 2) / 5 gives the days before
  // each one. For 1970-01-01 the month is 10 and doy is 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from 0000-03-01 to 1970-01-01. For 2000-03-01, era is 5 and doe is 0,
  // so the result is 730485 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, doe 146096, this
  // gives (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would give 400, a year
  // outside the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // Undoes the March numbering: doy 306 gives mp 10, so month 1 and day 306 - 306 + 1 = 1. January
  // and February then get back the year that days_from_civil took off.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

DateTime utc_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // floor, not a truncating cast, so that a clock set before 1970 still leaves a nanosecond part
  // of zero or more, which the unsigned field needs.
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
  return DateTime{secs.count(), static_cast<std::uint32_t>(nanos.count())};
}

SystemTime system_now() {
  DateTime now = utc_now();
  return SystemTime{now.secs, now.nanos};
}

namespace {

// `value` as exactly `width` digits, the lowest last.
char* put_digits(char* at, unsigned value, int width) {
  // Fills from the right, so short values get leading zeros and digits beyond the width are lost.
  // Callers must pass a value that fits.
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

}  // namespace

void append_rfc3339(std::string& out, const DateTime& time) {
  // Rounds down for instants before 1970, so the rest stays within 0..86399. Second -1 gives day
  // -1 and rest 86399, which is 1969-12-31T23:59:59.
  std::int64_t days = time.secs >= 0 ? time.secs / 86400 : (time.secs - 86399) / 86400;
  std::int64_t rest = time.secs - days * 86400;
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char buffer[64];
  char* end = buffer;
  // Written by hand but for a year beyond four digits: a save writes hundreds of thousands of
  // stamps.
  if (year >= 0 && year <= 9999) {
    end = put_digits(end, static_cast<unsigned>(year), 4);
  } else {
    end += std::snprintf(end, 24, "%04lld", static_cast<long long>(year));
  }
  *end++ = '-';
  end = put_digits(end, month, 2);
  *end++ = '-';
  end = put_digits(end, day, 2);
  *end++ = 'T';
  end = put_digits(end, static_cast<unsigned>(rest / 3600), 2);
  *end++ = ':';
  end = put_digits(end, static_cast<unsigned>(rest / 60 % 60), 2);
  *end++ = ':';
  end = put_digits(end, static_cast<unsigned>(rest % 60), 2);
  if (time.nanos != 0) {
    // The fewest of 3, 6 or 9 digits that hold the fraction exactly.
    unsigned value = time.nanos;
    // 250'000'000 becomes 250 in 3 digits, 250'000 becomes 000250 in 6, and 1'500 is no whole
    // number of microseconds, so it keeps all 9.
    int width = 9;
    if (time.nanos % 1'000'000 == 0) {
      value /= 1'000'000;
      width = 3;
    } else if (time.nanos % 1'000 == 0) {
      value /= 1'000;
      width = 6;
    }
    *end++ = '.';
    // Nanoseconds past a whole second, which no clock gives, keep every digit.
    const unsigned limit = width == 3 ? 1'000 : width == 6 ? 1'000'000 : 1'000'000'000;
    if (value < limit) {
      end = put_digits(end, value, width);
    } else {
      // put_digits would drop the leading digit here: 1'500'000'000 nanoseconds reduce to 1500 at
      // width 3, and all four digits must appear.
      end += std::snprintf(end, 16, "%0*u", width, value);
    }
  }
  *end++ = 'Z';
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

std::string format_rfc3339(const DateTime& time) {
  std::string out;
  append_rfc3339(out, time);
  return out;
}

namespace {

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// A forward-only cursor over the text. peek() does not check the end, so at_end() has to be asked
// first. digits() and literal() do that themselves and return nullptr on success or the error
// text, which lets the parser leave at the first failure.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  std::string_view rest() const { return text_.substr(pos_); }
  void advance(std::size_t n = 1) { pos_ += n; }

  // Exactly `width` digits; a missing one is premature end or an invalid character.
  const char* digits(int width, int& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
      if (at_end()) return kTooShort;
      if (!std::isdigit(static_cast<unsigned char>(peek()))) return kInvalid;
      value = value * 10 + (peek() - '0');
      advance();
    }
    return nullptr;
  }

  const char* literal(char expected) {
    if (at_end()) return kTooShort;
    if (peek() != expected) return kInvalid;
    advance();
    return nullptr;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

unsigned days_in_month(std::int64_t year, unsigned month) {
  // Indexed by month - 1, so the month must already be known to lie in 1..12.
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Scanner s(text);
  int year, month, day, hour, minute, second;
  auto fail = [](const char* message) { return Result<DateTime>(make_error(message)); };
  if (auto e = s.digits(4, year)) return fail(e);
  if (auto e = s.literal('-')) return fail(e);
  if (auto e = s.digits(2, month)) return fail(e);
  if (auto e = s.literal('-')) return fail(e);
  if (auto e = s.digits(2, day)) return fail(e);
  if (s.at_end()) return fail(kTooShort);
  if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') return fail(kInvalid);
  s.advance();
  if (auto e = s.digits(2, hour)) return fail(e);
  if (auto e = s.literal(':')) return fail(e);
  if (auto e = s.digits(2, minute)) return fail(e);
  if (auto e = s.literal(':')) return fail(e);
  if (auto e = s.digits(2, second)) return fail(e);

  std::uint32_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.advance();
    int count = 0;
    // The weight of the next digit: ".25" adds 2 * 100'000'000 and 5 * 10'000'000. After nine
    // digits it reaches 0, so further digits are consumed but add nothing, and the fraction is cut
    // rather than rounded.
    std::uint32_t scale = 100'000'000;
    while (!s.at_end() && std::isdigit(static_cast<unsigned char>(s.peek()))) {
      nanos += static_cast<std::uint32_t>(s.peek() - '0') * scale;
      scale /= 10;
      ++count;
      s.advance();
    }
    // A bare point is an error: premature end when the text stops there, an invalid character when
    // something such as "Z" follows.
    if (count == 0) return fail(s.at_end() ? kTooShort : kInvalid);
  }

  if (s.at_end()) return fail(kTooShort);
  int offset_minutes = 0;
  char sign = s.peek();
  if (sign == 'Z' || sign == 'z') {
    s.advance();
  } else if (s.rest().size() >= 3 && (s.rest()[0] | 0x20) == 'u' && (s.rest()[1] | 0x20) == 't' &&
             (s.rest()[2] | 0x20) == 'c') {
    s.advance(3);
  } else if (sign == '+' || sign == '-') {
    s.advance();
    int oh, om;
    if (auto e = s.digits(2, oh)) return fail(e);
    if (auto e = s.literal(':')) return fail(e);
    if (auto e = s.digits(2, om)) return fail(e);
    if (oh > 23 || om > 59) return fail(kOutOfRange);
    // The sign covers hours and minutes together, so -01:30 is -90. The offset is subtracted
    // below: 12:00+02:00 becomes 10:00 UTC.
    offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
  } else {
    return fail(kInvalid);
  }
  while (!s.at_end() && std::isspace(static_cast<unsigned char>(s.peek()))) s.advance();
  if (!s.at_end()) return fail(kTooLong);

  // Ranges are checked only after the whole text has the right shape, so a malformed tail is
  // reported before a month of 13. Second 60 is refused.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return fail(kOutOfRange);
  }
  // Must follow the month check, since days_in_month uses the month as an index.
  if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
    return fail(kOutOfRange);
  }
  std::int64_t secs =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset_minutes * 60;
  // The instant must still be a four-digit year once converted to UTC.
  if (secs < days_from_civil(0, 1, 1) * 86400 || secs >= days_from_civil(10000, 1, 1) * 86400) {
    // The offset can push a valid local date out: 9999-12-31T23:30:00-01:00 would fall in the year
    // 10000.
    return fail(kOutOfRange);
  }
  return DateTime{secs, nanos};
}

}  // namespace dravik
