#pragma once

// Crash reporting: a second copy of the executable, started with the marker
// argument, waits on a pipe. When the application crashes, its signal handler
// writes a report into that pipe and the copy stores it in the cache folder's
// "crashes" and uploads it, but only when a crash endpoint is configured.

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace dravik
