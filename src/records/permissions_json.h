/*
 * Gives both permissions records the same two JSON keys, with no fallback on either field. The
 * false that the structs start with therefore does not stand in for a key absent from the JSON.
 */
#pragma once

// The JSON forms of the records in records/permissions.h.

#include "json/api.h"
#include "records/permissions.h"

template <>
struct dravik::json::Record<dravik::PermissionsContext> {
  static constexpr std::string_view name = "PermissionsContext";
  static constexpr auto fields =
      std::make_tuple(field("accessibility", &PermissionsContext::accessibility),
                      field("microphone", &PermissionsContext::microphone));
};

template <>
struct dravik::json::Record<dravik::PermissionsContextDump> {
  static constexpr std::string_view name = "PermissionsContextDump";
  // These keys match those of PermissionsContext; rename one in both places, or the two forms
  // drift apart.
  static constexpr auto fields =
      std::make_tuple(field("accessibility", &PermissionsContextDump::accessibility),
                      field("microphone", &PermissionsContextDump::microphone));
};

// Instantiated once, in permissions.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::PermissionsContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::PermissionsContextDump);
