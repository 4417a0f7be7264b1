#pragma once

// Crash reporting: a second copy of the executable, started with the marker
// argument, waits on a pipe. When the application crashes, its signal handler
// writes a report into that pipe and the copy stores it in the cache folder's
// "crashes" and uploads it, but only when a crash endpoint is configured. The
// pages' errors become reports of the same folder and endpoint.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace dravik {

inline constexpr std::string_view kCrashServerMarker = "--crash-reporter-server";

// The name after "=" when an argument begins with the marker (empty when
// there is no "="); none when the process is the application itself.
std::optional<std::string> crash_server_name(int argc, char** argv);

// The minidump server's whole life: reads the report the application writes
// to standard input until the pipe closes, stores and uploads it. The exit code.
int run_crash_server(const std::string& name);

// Checks the crash endpoint setting; an address that does not parse is fatal.
void init_crash_reporting();

// Starts the server copy and installs the handlers of the crash signals.
// A failure leaves the application running without crash capture.
Status start_crash_server();

// Written into a later report: the user (the account's e-mail or
// "email_not_set") and the message of a fatal error that is about to abort.
void set_crash_user(std::string_view email);
void note_fatal_error(std::string_view message);

// The folder "crashes" of the cache folder, where every report is kept.
std::filesystem::path crash_folder(const std::filesystem::path& cache);

// Posts one report, as text, to the crash endpoint.
Status send_crash_report(const std::string& endpoint, const std::string& report);

// What the pages' crash reporter sends. A breadcrumb (an object of the texts
// "timestamp", "level", "category" and "message") is kept, the newest
// kPageBreadcrumbsKept of them, and written into the next page report.
inline constexpr std::size_t kPageBreadcrumbsKept = 32;
Status add_page_breadcrumb(const nlohmann::json& breadcrumb);

// An error report of the page in `window`: the envelope it sent (a header line,
// an item header of type "event" and the event, each a JSON object) with the
// release, the user and the breadcrumbs so far. The report's text.
Result<std::string> page_report(std::string_view window, std::string_view envelope);

// Writes a report into `folder` as the user's alone, named "<kind>_<time>_<label>.txt";
// the file written.
Result<std::filesystem::path> store_report(const std::filesystem::path& folder, std::string_view kind,
                                           std::string_view label, std::string_view report);

}  // namespace dravik
