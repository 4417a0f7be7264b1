#pragma once

// The conversation pipeline's logger and its one fatal-error path.

#include "log/log.h"

#include <string>

namespace dravik::conversation {

// Target "dravik_lib::state_machine::new_conversation".
spdlog::logger& conversation_log();

// A broken invariant of the pipeline: logged, written to standard error, and the process ends.
[[noreturn]] void fatal(const std::string& message);

}  // namespace dravik::conversation
