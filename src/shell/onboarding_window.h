#pragma once

// The onboarding window: the listener "onboarding_window" that opens and
// closes it, guarded by the state's record of whether it is open.

#include "base/result.h"
#include "platform/shell.h"
#include "shell/page_window.h"
#include "state/processor.h"

namespace dravik {

Status handle_onboarding_window_event(const Event& event, AppHandle& app);

}  // namespace dravik
