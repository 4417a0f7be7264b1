#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/result.h"

namespace dravik {

// Runs the application until the user quits; returns the process exit code.
// Started with the crash reporter's marker argument, the process is the
// crash reporter's server instead and never starts the application.
int run_app(int argc, char** argv);

// Past this size "logs.log" is set aside at start-up; it may grow beyond it
// while the application runs.
inline constexpr std::uintmax_t kLogSizeLimit = 104'857'600;

// At start-up: a log file larger than `limit` is renamed to
// "<stem>_<YYYY-MM-DD_HH-MM-SS>.log" (UTC `now`), an older file of that name
// first becoming "<name>.bak", so that the new log starts empty.
Status set_aside_large_log(const std::filesystem::path& file, std::uintmax_t limit,
                           std::time_t now);

// The log file "logs.log" in `log_dir`, opened for appending after a large one was set
// aside; the folder is made 0700 and the file 0600, also when they were there before.
Result<std::FILE*> open_log_file(const std::filesystem::path& log_dir, std::time_t now);

}  // namespace dravik
