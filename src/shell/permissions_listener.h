#pragma once

// The listener "permissions": a check records the permission as granted, a
// request is only logged; nothing asks the operating system.

#include "base/result.h"
#include "state/processor.h"

namespace dravik {

Status handle_permissions_event(const Event& event, AppHandle& app);

}  // namespace dravik
