#include "log/trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace dravik {
namespace {

// Opened once; -1 when tracing is off or the file cannot be opened.
int trace_file() {
  static const int fd = [] {
    const char* path = std::getenv("DRAVIK_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

void trace_mark(std::string_view what, std::string_view detail) {
  const int fd = trace_file();
  if (fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t ns = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  std::string line = std::to_string(ns);
  line += ' ';
  line += what;
  line += detail;
  line += '\n';
  // A lost probe line is no reason to disturb the app.
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
}

}  // namespace dravik
