/*
 * Turns a body of bytes into UTF-8 text, guided by the charset its content type names.
 * text_in_charset asks content_type_charset for the name, repairs the bytes as UTF-8 when there is
 * none or it is UTF-8 itself, and otherwise converts through ICU's UTF-16 string.
 */
#include "account/body_text.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

#include "base/utf8.h"

namespace dravik::account {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool names_equal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  // type/subtype, then ";"-separated name=value parameters; a value may be quoted.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t end = rest.find(';');
    std::string_view parameter = rest.substr(0, end);
    // Moves on before the checks below, so that their continue cannot loop on the same parameter.
    // In "text/html; a=b; charset=x", at is 9 and end is 4, giving 14, the second semicolon.
    at = end == std::string_view::npos ? end : at + 1 + end;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!names_equal(trimmed(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = trimmed(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The first charset parameter decides: an empty one, quoted or not, ends the search.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string text_in_charset(std::string_view body, const std::optional<std::string>& content_type) {
  const std::optional<std::string> charset =
      content_type ? content_type_charset(*content_type) : std::nullopt;
  if (!charset || names_equal(*charset, "utf-8") || names_equal(*charset, "utf8")) {
    return to_valid_utf8(body);
  }
  // ICU's converters put U+FFFD in place of what they cannot decode.
  const icu::UnicodeString text(body.data(), static_cast<int32_t>(body.size()), charset->c_str());
  if (text.isBogus()) return to_valid_utf8(body);  // a charset ICU does not know
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace dravik::account
