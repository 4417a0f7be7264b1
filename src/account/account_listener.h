#pragma once

// The listener "account": sign-in by e-mail address and one-time code. Each
// request runs on a detached worker thread that posts its result as an event.

#include "base/result.h"
#include "records/events.h"
#include "state/processor.h"

namespace dravik::account {

Status handle_account_event(const Event& event, AppHandle& app);

}  // namespace dravik::account
