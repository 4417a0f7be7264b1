#pragma once

// The state machinery's one logger (target "dravik_lib::state_machine::state").

#include <spdlog/logger.h>

namespace dravik {

spdlog::logger& state_log();

}  // namespace dravik
