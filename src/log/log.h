#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <vector>
#include <string_view>

namespace dravik {

// The logger of one module, named by its module path
// ("dravik_lib::state_machine::processor") so every record carries its origin.
// All module loggers share the sinks that start-up installs.
std::shared_ptr<spdlog::logger> module_logger(std::string_view target);

// Installs the sinks every module logger writes to (start-up's log file);
// loggers made before and after share them. Called at start-up, before any
// other thread logs.
void set_log_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

}  // namespace dravik
