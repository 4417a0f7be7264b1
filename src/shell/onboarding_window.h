#pragma once

// The onboarding window: the listener "onboarding_window" that opens and
// closes it, guarded by the state's record of whether it is open, and keeps
// the route the person has reached until the onboarding is finished.

#include "base/result.h"
#include "platform/shell.h"
#include "shell/page_window.h"
#include "state/processor.h"

namespace dravik {

Status handle_onboarding_window_event(const Event& event, AppHandle& app);

// The tray's entry opens the onboarding at its welcome page: a closed window forgets the route
// a start would have opened it at. An open one is only brought forward.
void start_onboarding_from_its_beginning();

}  // namespace dravik
