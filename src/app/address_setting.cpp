/*
 * Picks a setting from the environment or the built-in default, and checks an address by cutting
 * out its host.
 */
#include "app/address_setting.h"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace dravik {
namespace {

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

std::string setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0' ? value : built_in;
}

Status check_url(const std::string& url, const char* what) {
  std::string_view rest = url;
  bool secure = rest.starts_with("https://");
  if (!secure && !rest.starts_with("http://")) {
    return make_error(fmt::format("{} must be an http(s) address: \"{}\"", what, url));
  }
  rest.remove_prefix(secure ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // Without a closing bracket find gives npos, and npos + 1 is 0: the host comes out empty and
    // is refused below.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || authority.find('@') != std::string_view::npos) {
    return make_error(fmt::format("{} has no host: \"{}\"", what, url));
  }
  if (!secure && !is_loopback_host(host)) {
    return make_error(fmt::format("{} must use https: \"{}\"", what, url));
  }
  return Ok{};
}

}  // namespace dravik
