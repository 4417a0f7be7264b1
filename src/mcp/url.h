#pragma once

// The URL work of the server-sent-events transport: the WHATWG URL Standard's
// clean-up and percent-encoding, then liburiparser.

#include <string>

#include "base/result.h"

namespace dravik::mcp {

// Fails unless `url` is an absolute http or https URL with a host; gives it
// as requests use it (spaces and the like percent-encoded).
Result<std::string> check_http_url(const std::string& url);

// Resolves `reference` against `base` as the WHATWG URL Standard does (its
// clean-up and percent-encoding, then RFC 3986 reference resolution): a path
// that begins with a slash keeps the base's scheme, host and port, a relative
// path replaces the last segment, an absolute URL stays as it is, and the
// empty text gives the base without its fragment. Fails unless the result is an http or https
// URL with a host.
Result<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace dravik::mcp
