#pragma once

// What the application and its crash reporter share: the marker argument that starts the
// reporter, its whole life as a server, and the reports' folder, files and upload. The
// reporter is a small program of its own ("dravik-crash-reporter"), so that it holds none of
// the application's libraries while it waits.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravik {

inline constexpr std::string_view kCrashServerMarker = "--crash-reporter-server";

// The name after "=" when an argument begins with the marker (empty when
// there is no "="); none when the process is the application itself. Inline: the launcher
// asks too, and links nothing of the reporter.
inline std::optional<std::string> crash_server_name(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with(kCrashServerMarker)) continue;
    std::size_t equals = arg.find('=');
    return equals == std::string_view::npos ? std::string() : std::string(arg.substr(equals + 1));
  }
  return std::nullopt;
}

// The minidump server's whole life: reads the report the application writes
// to standard input until the pipe closes, stores and uploads it. The exit code.
int run_crash_server(const std::string& name);

// The crash endpoint alone (checked as the network settings are), for crash
// reporting, which starts before the rest of the configuration.
Result<std::string> crash_endpoint_setting();

// The folder "crashes" of the cache folder, where every report is kept.
std::filesystem::path crash_folder(const std::filesystem::path& cache);

// Posts one report, as text, to the crash endpoint.
Status send_crash_report(const std::string& endpoint, const std::string& report);

// Writes a report into `folder` as the user's alone, named "<kind>_<time>_<label>.txt";
// the file written.
Result<std::filesystem::path> store_report(const std::filesystem::path& folder,
                                           std::string_view kind, std::string_view label,
                                           std::string_view report);

}  // namespace dravik
