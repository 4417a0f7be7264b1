#include "mcp/url.h"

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

Status parse(const std::string& text, ParsedUri& out) {
  const char* error_position = nullptr;
  if (uriParseSingleUriA(&out.uri, text.c_str(), &error_position) != URI_SUCCESS) {
    std::size_t at = error_position != nullptr ? static_cast<std::size_t>(error_position - text.c_str()) : 0;
    return make_error("invalid URL syntax at character " + std::to_string(at + 1));
  }
  out.parsed = true;
  return Ok{};
}

std::string range(const UriTextRangeA& part) {
  if (part.first == nullptr || part.afterLast == nullptr) return {};
  return std::string(part.first, part.afterLast);
}

}  // namespace

Status check_http_url(const std::string& url) {
  ParsedUri parsed;
  if (Status ok = parse(url, parsed); !ok.ok()) return ok;
  std::string scheme = range(parsed.uri.scheme);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme.empty()) return make_error("relative URL without a base");
  if (scheme != "http" && scheme != "https") return make_error("URL scheme is not allowed: " + scheme);
  if (range(parsed.uri.hostText).empty()) return make_error("URL has no host");
  return Ok{};
}

Result<std::string> resolve_url(const std::string& base, const std::string& reference) {
  ParsedUri base_uri;
  if (Status ok = parse(base, base_uri); !ok.ok()) return make_error(ok.error());
  ParsedUri reference_uri;
  if (Status ok = parse(reference, reference_uri); !ok.ok()) return make_error(ok.error());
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
  return out;
}

}  // namespace dravik::mcp
