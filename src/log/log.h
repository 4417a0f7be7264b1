#pragma once

#include "log/logger.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dravik {

// The one logger of a module, named by its module path
// ("dravik_lib::state_machine::processor") so every record carries its origin; made on
// the first call with that target and kept for the process's life. All module loggers
// share the sinks that start-up installs. log/modules.h names each module's logger.
spdlog::logger& module_logger(std::string_view target);

// Installs the sinks every module logger writes to (start-up's log file);
// loggers made before and after share them. Called at start-up, before any
// other thread logs.
void set_log_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

// Ends the process after a failure nothing can recover from (a poisoned lock,
// a failed start-up step): the message goes to the module's log at critical
// level, to standard error and to the fatal-error hook, then the process aborts.
[[noreturn]] void fatal_error(spdlog::logger& logger, std::string_view message);

// Ends the process with `exit_code` after a start-up failure the user has to mend (a
// setting that does not parse, a store file that cannot be read): the message goes to
// the module's log at error level and to standard error, and nothing else runs (no exit
// handlers, no static destructors of a half-built application). `then_show`, when given,
// runs after the message is told and before the end (a window for a start from a menu).
[[noreturn]] void exit_with_error(spdlog::logger& logger, std::string_view message, int exit_code,
                                  const std::function<void()>& then_show = {});

// A progress line on standard output (not a log record), flushed at once.
void say(std::string_view line);
// A line on standard error, flushed at once: what a process without a log file tells
// the terminal.
void say_to_stderr(std::string_view line);

// Receives the message of every fatal error before the abort (crash reporting
// keeps it for its report). Set once at start-up.
void set_fatal_error_hook(void (*hook)(std::string_view message));

}  // namespace dravik
