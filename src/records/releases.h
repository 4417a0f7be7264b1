#pragma once

// The release notes the service API lists.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace dravik {

// Every member is kept exactly as the service sent it; the dates are not parsed.
struct Release {
  std::string id;
  std::string version;
  std::string description;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Release&, const Release&) = default;
};

struct ReleasesContext {
  std::vector<Release> releases;  // in the service's order; empty until the first fetch

  friend bool operator==(const ReleasesContext&, const ReleasesContext&) = default;
};

}  // namespace dravik
