#pragma once

// How the sign-in and release-notes workers hand back their results.

#include "log/logger.h"
#include "records/events.h"

namespace dravik::account {

// Posts a worker's result. A post fails only once the processor has stopped for the exit: the
// result has nobody left to take it, so the worker ends quietly and the exit goes on to save.
void post_worker_result(Event event, spdlog::logger& log);

}  // namespace dravik::account
