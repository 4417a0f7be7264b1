#pragma once

// Whether the accessibility and microphone permissions count as granted.

#include <string_view>
#include <tuple>

#include "json/api.h"

namespace dravik {

struct PermissionsContext {
  bool accessibility = false;
  bool microphone = false;

  friend bool operator==(const PermissionsContext&, const PermissionsContext&) = default;
};

// Both members are required when read; a stored state without the whole
// member grants both (the dump reader's default).
struct PermissionsContextDump {
  bool accessibility = false;
  bool microphone = false;

  friend bool operator==(const PermissionsContextDump&, const PermissionsContextDump&) = default;
};

}  // namespace dravik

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
  static constexpr auto fields =
      std::make_tuple(field("accessibility", &PermissionsContextDump::accessibility),
                      field("microphone", &PermissionsContextDump::microphone));
};

// Instantiated once, in permissions.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::PermissionsContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::PermissionsContextDump);
