#pragma once

#include "log/logger.h"

namespace dravik::models {

// The model catalogue's, the cache's and the downloads' records:
// "dravik_lib::state_machine::new_models".
spdlog::logger& models_log();

}  // namespace dravik::models
