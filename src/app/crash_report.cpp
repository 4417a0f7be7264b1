/*
 * Receives a crash report through standard input, keeps it as a file readable by the user alone
 * and, when an endpoint is set, uploads it. run_crash_server drives the steps in order: it reads
 * to the end of input, stores, then sends. Storing comes first so that a slow or failing upload
 * cannot cost the local copy, and a failed store does not stop the upload.
 */
#include "app/crash_report.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/address_setting.h"
#include "llm/http_client.h"
#include "platform/app_folders.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

// A pipe hands over its data in pieces, so reading goes on until the writing end is closed. A read
// error ends the loop like the end of input, and what arrived before it is still returned.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

int run_crash_server(const std::string& name) {
  // The application ends the reporter itself; a Ctrl-C meant for it must not.
  ::signal(SIGINT, SIG_IGN);
  std::string report = read_all(STDIN_FILENO);
  if (report.empty()) return 0;  // the application ended without crashing
  std::fprintf(stderr, "[crash reporter %s] received a crash report of %zu bytes\n", name.c_str(),
               report.size());
  // Without a cache folder the server gives up before the upload. This is the one path that
  // returns 1; failures to store or send are only printed.
  Result<AppFolders> folders = app_folders();
  if (!folders.ok()) {
    std::fprintf(stderr, "[crash reporter] no cache folder: %s\n", folders.error().c_str());
    return 1;
  }
  Result<fs::path> file = store_report(crash_folder(folders->cache), "crash", name, report);
  if (!file.ok()) {
    std::fprintf(stderr, "[crash reporter] %s\n", file.error().c_str());
  } else {
    std::fprintf(stderr, "[crash reporter] wrote %s\n", file->c_str());
  }
  Result<std::string> endpoint = crash_endpoint_setting();
  // An empty setting, or one that failed its check, skips the upload.
  if (endpoint.ok() && !endpoint->empty()) {
    Status sent = send_crash_report(*endpoint, report);
    if (sent.ok()) {
      std::fprintf(stderr, "[crash reporter] uploaded the report\n");
    } else {
      std::fprintf(stderr, "[crash reporter] upload failed: %s\n", sent.error().c_str());
    }
  }
  return 0;
}

// Empty is a valid answer that means no upload, so only a non-empty text is checked as an address.
Result<std::string> crash_endpoint_setting() {
  std::string endpoint = setting("DRAVIK_CRASH_ENDPOINT", DRAVIK_DEFAULT_CRASH_ENDPOINT);
  if (!endpoint.empty()) {
    if (Status s = check_url(endpoint, "the crash endpoint"); !s.ok()) return make_error(s.error());
  }
  return endpoint;
}

fs::path crash_folder(const fs::path& cache) { return cache / "crashes"; }

Status send_crash_report(const std::string& endpoint, const std::string& report) {
  llm::HttpClientSettings settings;
  // The short limits keep the reporter from lingering on an endpoint that does not answer.
  settings.connect_timeout = std::chrono::seconds(2);
  settings.idle_timeout = std::chrono::seconds(2);
  llm::HttpClient http(settings);
  llm::HttpRequest request;
  request.method = llm::HttpMethod::Post;
  request.url = endpoint;
  request.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  request.body = report;
  Result<llm::HttpResponse> response = http.open(request);
  if (!response.ok()) return make_error(response.error());
  // Only 200 to 299 count as delivered: 204 passes, while 302 or 404 becomes an error.
  if (response->status() < 200 || response->status() >= 300) {
    return make_error(fmt::format("the crash endpoint answered {}", response->status()));
  }
  return Ok{};
}

Result<fs::path> store_report(const fs::path& folder, std::string_view kind, std::string_view label,
                              std::string_view report) {
  // A report carries the user's address and what the app held: the user's
  // alone, from the moment it exists (no umask: other threads create files too).
  std::error_code error;
  // An existing folder is left as it is by the first call, so the second sets its mode in either
  // case. It also overwrites `error`: a folder that could not be made shows up there as a missing
  // path.
  fs::create_directories(folder, error);
  fs::permissions(folder, fs::perms::owner_all, error);
  if (error)
    return make_error(
        fmt::format("cannot make the folder {}: {}", folder.string(), error.message()));
  std::string stamp = fmt::format("{:%Y-%m-%d_%H-%M-%S}", fmt::gmtime(std::time(nullptr)));
  fs::path file = folder / fmt::format("{}_{}_{}.txt", kind, stamp, label);
  // O_EXCL refuses a name that exists instead of overwriting an earlier report. The stamp counts
  // whole seconds, so a second report of the same kind and label within one second fails here.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return make_error(
        fmt::format("cannot write the report {}: {}", file.string(), std::strerror(errno)));
  // write may take only part of the data: if 4096 of 5000 bytes go out, the next round sends the
  // other 904. An interrupted call is repeated.
  while (!report.empty()) {
    ssize_t written = ::write(fd, report.data(), report.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Saved first because close may change errno. The partly written file stays in the folder.
      int failure = errno;
      ::close(fd);
      return make_error(
          fmt::format("cannot write the report {}: {}", file.string(), std::strerror(failure)));
    }
    report.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a failed write only at close, so the path is returned only after
  // close succeeds.
  if (::close(fd) != 0)
    return make_error(
        fmt::format("cannot write the report {}: {}", file.string(), std::strerror(errno)));
  return file;
}

}  // namespace dravik
