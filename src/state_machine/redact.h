#pragma once

// Debug texts reach log lines, so the secrets that users put into addresses
// are masked there.

#include <algorithm>
#include <string>
#include <string_view>

#include "json/text_writer.h"

namespace dravik {

// A URL as a quoted debug text with its user name and password, if any,
// replaced by "***": "https://***@host/path".
inline void append_debug_url(std::string& out, std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) {
    json::append_debug_string(out, url);
    return;
  }
  std::string masked(url.substr(0, authority));
  masked += "***";
  masked += url.substr(at);
  json::append_debug_string(out, masked);
}

}  // namespace dravik
