#pragma once

// The settings window: the listener "settings_window" that opens, closes and
// minimises it, and its close handler, which records it closed.

#include "base/result.h"
#include "platform/shell.h"
#include "shell/page_window.h"
#include "state/processor.h"

namespace dravik {

Status handle_settings_window_event(const Event& event, AppHandle& app);

// Main thread: a close request of the settings window.
platform::CloseDecision on_settings_window_event(AppHandle& app);

}  // namespace dravik
