#pragma once

// The release notes the service API lists.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/api.h"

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

namespace dravik::json {

template <>
struct Record<Release> {
  static constexpr std::string_view name = "Release";
  static constexpr auto fields =
      std::make_tuple(field("id", &Release::id), field("version", &Release::version),
                      field("description", &Release::description),
                      field("created_at", &Release::created_at).rename("createdAt"),
                      field("updated_at", &Release::updated_at).rename("updatedAt"));
};

template <>
struct Record<ReleasesContext> {
  static constexpr std::string_view name = "ReleasesContext";
  static constexpr auto fields = std::make_tuple(field("releases", &ReleasesContext::releases));
};

}  // namespace dravik::json

// Instantiated once, in releases.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::ReleasesContext);
