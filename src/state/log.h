#pragma once

// The state machinery's one logger (target "dravik_lib::state_machine::state").

#include "log/logger.h"

namespace dravik {

spdlog::logger& state_log();

}  // namespace dravik
