/*
 * Turns doubles and 64-bit integers into decimal text appended to the caller's string. The float
 * functions share one path: zero is written first, then the value is split into its shortest
 * digits and a decimal exponent, the sign is put out, and a layout function places the point. They
 * differ in when they switch to an exponent and in whether they accept NaN and infinity.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dravik::json {
namespace {

// The shortest digits of a finite, non-zero |value| and the decimal exponent
// of the first digit's position: value = 0.d1d2d3... * 10^point.
struct Digits {
  bool negative = false;
  std::string digits;
  int point = 0;  // digits before the decimal point
};

// Formats in scientific notation and takes the text apart: 1250.0 becomes "1.25e+03", which gives
// digits "125" and exponent 3, hence point 4. The sign is kept apart, so the layout functions see
// only digits.
Digits shortest_digits(double value) {
  Digits d;
  d.negative = std::signbit(value);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  auto e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  for (char c : mantissa) {
    if (c != '.') d.digits.push_back(c);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exponent + 1;
  return d;
}

// One digit goes before the point, so the exponent is one less than `point`: digits "15" with
// point -6 give "1.5e-7".
void append_exponent_form(std::string& out, const Digits& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
}

// Plain layout with at least one fraction digit: "1000.0", "0.0001", "12.5".
void append_plain_form(std::string& out, const Digits& d) {
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    // 0.00012 has digits "12" and point -3: three zeros follow "0.".
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
}

bool append_zero(std::string& out, double value) {
  if (value != 0.0) return false;
  out += std::signbit(value) ? "-0.0" : "0.0";
  return true;
}

}  // namespace

void append_f64(std::string& out, double value) {
  // Zero has no first significant digit to place, so it must leave before the split.
  if (append_zero(out, value)) return;
  Digits d = shortest_digits(value);
  if (d.negative) out += '-';
  // Plain layout while the decimal point stays within 16 digits of the first
  // digit and at most 5 zeros follow it; exponent layout otherwise.
  if (d.point > -5 && d.point <= 16) {
    // 1e-5 has point -4 and stays plain as "0.00001"; 1e-6 has point -5 and gets an exponent.
    append_plain_form(out, d);
  } else {
    append_exponent_form(out, d);
  }
}

std::string display_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  if (append_zero(out, value)) return out;
  Digits d = shortest_digits(value);
  if (d.negative) out += '-';
  append_plain_form(out, d);
  return out;
}

void append_debug_f64(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  if (append_zero(out, value)) return;
  Digits d = shortest_digits(value);
  if (d.negative) out += '-';
  double magnitude = std::fabs(value);
  // The lower limit differs from append_f64: 0.00001 is "1e-5" here.
  if (magnitude < 1e-4 || magnitude >= 1e16) {
    append_exponent_form(out, d);
  } else {
    append_plain_form(out, d);
  }
}

void append_u64(std::string& out, std::uint64_t value) {
  // The longest 64-bit values take 20 characters, so the conversion cannot run out of room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void append_i64(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

}  // namespace dravik::json
