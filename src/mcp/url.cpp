#include "mcp/url.h"

#include <fmt/format.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace dravik::mcp {
namespace {

// A parsed URI whose members are freed with it.
struct ParsedUri {
  UriUriA uri{};
  bool parsed = false;
  ~ParsedUri() {
    if (parsed) uriFreeUriMembersA(&uri);
  }
};

Status parse_prepared(const std::string& text, ParsedUri& out) {
  const char* error_position = nullptr;
  if (uriParseSingleUriA(&out.uri, text.c_str(), &error_position) != URI_SUCCESS) {
    std::size_t at =
        error_position != nullptr ? static_cast<std::size_t>(error_position - text.c_str()) : 0;
    return make_error("invalid URL syntax at character " + std::to_string(at + 1));
  }
  out.parsed = true;
  return Ok{};
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

enum class Part { Path, Query, Fragment };

// Whether RFC 3986 allows the byte as it is in that part (a '%' is looked at by the caller).
bool allowed_as_is(char c, Part part) {
  if (is_alpha(c) || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '!':
    case '$':
    case '&':
    case '(':
    case ')':
    case '*':  // sub-delims
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    case '\'':
      // The URL Standard encodes it in the query of http and https URLs.
      return part != Part::Query;
    case '?':
      return part != Part::Path;
    default:
      return false;
  }
}

// Where the path of `text` begins: after "scheme:" and "//authority" when it has them.
std::size_t path_start(const std::string& text) {
  std::size_t at = 0;
  if (!text.empty() && is_alpha(text[0])) {
    std::size_t end = text.find_first_of(":/?#\\");
    if (end != std::string::npos && text[end] == ':') {
      bool scheme = true;
      for (std::size_t i = 0; i < end; ++i) {
        char c = text[i];
        scheme &= is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      }
      if (scheme) at = end + 1;
    }
  }
  auto slash = [&](std::size_t i) {
    return i < text.size() && (text[i] == '/' || text[i] == '\\');
  };
  if (slash(at) && slash(at + 1)) {
    std::size_t end = text.find_first_of("/\\?#", at + 2);
    return end == std::string::npos ? text.size() : end;
  }
  return at;
}

// The steps of the WHATWG URL parser that RFC 3986, and so uriparser, lacks:
// leading and trailing C0 controls and spaces go, tabs and line breaks are
// removed, a backslash in the path is a slash, and what the standard
// percent-encodes (spaces, quotes, angle brackets, controls, non-ASCII bytes
// of UTF-8, ...) is encoded. The few characters that the standard keeps but
// RFC 3986 refuses ('|', '[', ']', a '%' without two hex digits, ...) are
// encoded as well, so that uriparser takes the result.
std::string whatwg_prepared(const std::string& input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string text;
  text.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') text.push_back(input[i]);
  }
  const std::size_t start = path_start(text);
  std::string out = text.substr(0, start);
  Part part = Part::Path;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?' && part == Part::Path) {
      part = Part::Query;
    } else if (c == '#' && part != Part::Fragment) {
      part = Part::Fragment;
    } else if (c == '\\' && part == Part::Path) {
      c = '/';
    } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      // Already encoded.
    } else if (!allowed_as_is(c, part)) {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string range(const UriTextRangeA& part) {
  if (part.first == nullptr || part.afterLast == nullptr) return {};
  return std::string(part.first, part.afterLast);
}

}  // namespace

Result<std::string> check_http_url(const std::string& url) {
  std::string prepared = whatwg_prepared(url);
  ParsedUri parsed;
  if (Status ok = parse_prepared(prepared, parsed); !ok.ok()) return make_error(ok.error());
  std::string scheme = range(parsed.uri.scheme);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme.empty()) return make_error("relative URL without a base");
  if (scheme != "http" && scheme != "https")
    return make_error("URL scheme is not allowed: " + scheme);
  if (range(parsed.uri.hostText).empty()) return make_error("URL has no host");
  return prepared;
}

Result<std::string> resolve_url(const std::string& base, const std::string& reference) {
  ParsedUri base_uri;
  // Both texts live while their parses point into them.
  const std::string base_text = whatwg_prepared(base);
  const std::string reference_text = whatwg_prepared(reference);
  if (Status ok = parse_prepared(base_text, base_uri); !ok.ok()) return make_error(ok.error());
  ParsedUri reference_uri;
  if (Status ok = parse_prepared(reference_text, reference_uri); !ok.ok())
    return make_error(ok.error());
  ParsedUri resolved;
  if (uriAddBaseUriExA(&resolved.uri, &reference_uri.uri, &base_uri.uri, URI_RESOLVE_STRICTLY) !=
      URI_SUCCESS) {
    return make_error("the endpoint cannot be resolved against the server address");
  }
  resolved.parsed = true;
  int chars = 0;
  if (uriToStringCharsRequiredA(&resolved.uri, &chars) != URI_SUCCESS) {
    return make_error("the resolved endpoint cannot be written");
  }
  std::string out(static_cast<std::size_t>(chars) + 1, '\0');
  if (uriToStringA(out.data(), &resolved.uri, chars + 1, nullptr) != URI_SUCCESS) {
    return make_error("the resolved endpoint cannot be written");
  }
  out.resize(static_cast<std::size_t>(chars));
  // A server names where to post: "//" or "file:///..." resolve, but to nowhere a request can
  // go, as the URL Standard refuses them too.
  Result<std::string> usable = check_http_url(out);
  if (!usable)
    return make_error("the resolved endpoint is no address to post to: " + usable.error());
  return out;
}

}  // namespace dravik::mcp
