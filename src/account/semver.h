#pragma once

// Semantic versions (semver.org 2.0) as the update metadata gives them, and their order.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace dravik::account {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty: a release
};

// "1.2.3", "1.2.3-beta.1", "1.2.3+build"; a leading "v" is allowed.
Result<Version> parse_version(std::string text);

// Negative, zero or positive as `a` orders before, with or after `b`; build metadata is ignored.
int compare_versions(const Version& a, const Version& b);

}  // namespace dravik::account
