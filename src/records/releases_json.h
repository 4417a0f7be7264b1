/*
 * Maps the release records to JSON, with ReleasesContext holding its releases under one key; no
 * key here has a fallback for being absent.
 */
#pragma once

// The JSON forms of the records in records/releases.h.

#include "json/api.h"
#include "records/releases.h"

namespace dravik::json {

template <>
struct Record<Release> {
  static constexpr std::string_view name = "Release";
  // The two dates use camel-case keys in JSON, so `created_at` is read from and written to
  // "createdAt". The first argument of `field` alone would give the wrong key.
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
DRAVIK_JSON_CODEC_DECLARE(dravik::Release);
DRAVIK_JSON_CODEC_DECLARE(dravik::ReleasesContext);
