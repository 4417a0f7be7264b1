#pragma once

// Crash reporting: the crash reporter program, started with the marker
// argument, waits on a pipe. When the application crashes, its signal handler
// writes a report into that pipe and the reporter stores it in the cache folder's
// "crashes" and uploads it, but only when a crash endpoint is configured. The
// pages' errors become reports of the same folder and endpoint.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/crash_report.h"
#include "base/result.h"

namespace dravik {

// Checks the crash endpoint setting; an address that does not parse is fatal.
void init_crash_reporting();

// Starts the crash reporter program found beside the executable and installs
// the handlers of the crash signals. A failure leaves the application running
// without crash capture.
Status start_crash_server();

// Written into a later report: the user (the account's e-mail or
// "email_not_set") and the message of a fatal error that is about to abort.
void set_crash_user(std::string_view email);
void note_fatal_error(std::string_view message);

// What the pages' crash reporter sends. A breadcrumb (an object of the texts
// "timestamp", "level", "category" and "message") is kept, the newest
// kPageBreadcrumbsKept of them, and written into the next page report.
inline constexpr std::size_t kPageBreadcrumbsKept = 32;
Status add_page_breadcrumb(const nlohmann::json& breadcrumb);

// An error report of the page in `window`: the envelope it sent (a header line,
// an item header of type "event" and the event, each a JSON object) with the
// release, the user and the breadcrumbs so far. The report's text.
Result<std::string> page_report(std::string_view window, std::string_view envelope);

}  // namespace dravik
