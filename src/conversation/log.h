#pragma once

// The conversation pipeline's one fatal-error path.

#include "log/log.h"
#include "log/modules.h"

#include <string>

namespace dravik::conversation {

// A broken invariant of the pipeline: logged, written to standard error, and the process ends.
[[noreturn]] inline void fatal(const std::string& message) {
  fatal_error(conversation_log(), message);
}

}  // namespace dravik::conversation
