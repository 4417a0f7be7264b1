#pragma once

// Whether the accessibility and microphone permissions count as granted.

#include <string_view>
#include <tuple>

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
