/*
 * Parses a version by cutting pieces off the text, build metadata first, then the pre-release,
 * until three numbers remain. Comparison goes through the numbers and then the pre-release
 * identifiers, relying on the parser's refusal of empty identifiers and leading zeros.
 */
#include "account/semver.h"

#include <charconv>

#include <fmt/format.h>

namespace dravik::account {
namespace {

bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "0" passes but "01", "" and "+1" do not; a number too large for 64 bits is refused by
// from_chars.
bool parse_part(const std::string& text, std::uint64_t& out) {
  if (!is_number(text) || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

// Empty parts are kept, so "1..2" gives "1", "" and "2" and the caller can refuse it.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string text) {
  const std::string original = text;
  auto refuse = [&] {
    return make_error(fmt::format("\"{}\" is not a semantic version", original));
  };
  if (!text.empty() && text[0] == 'v') text.erase(0, 1);
  // Build metadata goes first because it may hold a dash: "1.2.3+a-b" has no pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string::npos) {
    if (plus + 1 == text.size()) return refuse();
    text.resize(plus);
  }
  Version version;
  // Only the first dash separates: "1.2.3-x-y" has the single identifier "x-y".
  if (std::size_t dash = text.find('-'); dash != std::string::npos) {
    version.pre_release = split(text.substr(dash + 1), '.');
    for (const std::string& id : version.pre_release) {
      if (id.empty() || (is_number(id) && id.size() > 1 && id[0] == '0')) return refuse();
    }
    text.resize(dash);
  }
  std::vector<std::string> core = split(text, '.');
  if (core.size() != 3 || !parse_part(core[0], version.major) ||
      !parse_part(core[1], version.minor) || !parse_part(core[2], version.patch)) {
    return refuse();
  }
  return version;
}

int compare_versions(const Version& a, const Version& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A release orders after every pre-release of it.
  if (a.pre_release.empty() && b.pre_release.empty()) return 0;
  if (a.pre_release.empty()) return 1;
  if (b.pre_release.empty()) return -1;
  // The first identifier that differs decides. Numbers are compared as text, so their length
  // cannot overflow an integer: "9" is before "10" by size.
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_number = is_number(x), y_number = is_number(y);
    if (x_number && y_number) {
      // Without leading zeros, the longer number is the larger.
      if (int c = x.size() != y.size() ? three_way(x.size(), y.size()) : x.compare(y)) {
        return c < 0 ? -1 : 1;
      }
    } else if (x_number != y_number) {
      return x_number ? -1 : 1;  // numeric identifiers order first
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the shorter list comes first: "1.0.0-beta" before
  // "1.0.0-beta.1".
  return three_way(a.pre_release.size(), b.pre_release.size());
}

}  // namespace dravik::account
