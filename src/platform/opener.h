#pragma once

#include <string>

#include "base/result.h"

namespace dravik::platform {

// Hands an address (or a path) to the desktop's default application through
// xdg-open, without a shell and without waiting for it; fails when xdg-open
// cannot be started.
Status open_with_default_application(const std::string& target);

}  // namespace dravik::platform
