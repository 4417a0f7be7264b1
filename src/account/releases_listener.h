#pragma once

// The listener "releases": the release notes the settings window asks for,
// fetched on a detached worker thread per request.

#include "base/result.h"
#include "records/events.h"
#include "state/processor.h"

namespace dravik::account {

Status handle_releases_action(const Event& event, AppHandle& app);

}  // namespace dravik::account
