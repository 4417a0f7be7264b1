/*
 * Holds the window geometry in one process-wide value behind a mutex and moves it between memory
 * and a JSON file. Loading and saving keep the mutex through all their file work, so a concurrent
 * read or change waits for the disk. Errors in reading, parsing or writing the file are printed
 * and go no further, since the callers get no status; failing to find the cache folder goes to
 * fatal_error instead. The text is laid out by hand here, but read back through
 * window_state_cache_from_json.
 */
#include "shell/window_state_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/file.h"
#include "json/number_text.h"
#include "log/log.h"
#include "log/modules.h"
#include "platform/app_folders.h"
#include "records/windows_json.h"

namespace dravik {
namespace {

constexpr const char* kFileName = "window_state.json";

struct Cache {
  std::mutex mutex;  // a leaf lock: nothing else is taken while it is held
  WindowStateCache value;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
Cache& cache() {
  static Cache instance;
  return instance;
}

std::filesystem::path cache_file() {
  Result<std::filesystem::path> dir = user_cache_dir();
  // The dereference below relies on fatal_error not returning: without a folder there is no value
  // to read.
  if (!dir) fatal_error(recording_window_log(), "Failed to get cache dir");
  return *dir / kFileName;
}

// Tells whether the path can be looked up, not whether its content can be read. A file without
// read permission passes here and fails later in read_file.
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  return !error;
}

void append_float(std::string& out, double value) {
  if (std::isfinite(value)) {
    json::append_f64(out, value);
  } else {
    // JSON has no number for NaN or infinity; printing one would make the whole file unparsable.
    out += "null";
  }
}

void append_window_state(std::string& out, const WindowState& state) {
  out += "{\n    \"width\": ";
  json::append_u64(out, state.width);
  out += ",\n    \"height\": ";
  json::append_u64(out, state.height);
  out += ",\n    \"x\": ";
  append_float(out, state.x);
  out += ",\n    \"y\": ";
  append_float(out, state.y);
  out += ",\n    \"prev_x\": ";
  append_float(out, state.prev_x);
  out += ",\n    \"prev_y\": ";
  append_float(out, state.prev_y);
  out += "\n  }";
}

std::string errno_text() { return std::strerror(errno); }

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(fmt::format("cannot open {}: {}", path.string(), errno_text()));
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the call before it read anything, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      std::string error = errno_text();
      ::close(fd);
      return make_error(fmt::format("cannot read {}: {}", path.string(), error));
    }
    // Zero means end of file. A read may return less than the buffer holds: 5000 bytes can arrive
    // as 4096, then 904, then 0.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void write_cache(const std::filesystem::path& path, const WindowStateCache& value) {
  Status written = write_file_atomically(path, window_state_cache_to_json(value));
  if (!written) say("Failed to save window state cache: " + written.error());
}

}  // namespace

Result<std::filesystem::path> user_cache_dir() {
  Result<AppFolders> folders = app_folders();
  if (!folders.ok()) return make_error(folders.error());
  return folders->cache;
}

std::string window_state_cache_to_json(const WindowStateCache& value) {
  std::string out = "{\n  \"maximized_state\": ";
  append_window_state(out, value.maximized_state);
  out += ",\n  \"minimized_state\": ";
  append_window_state(out, value.minimized_state);
  out += "\n}";
  return out;
}

void load_window_state_cache() {
  std::lock_guard lock(cache().mutex);
  std::filesystem::path path = cache_file();
  say("Loading window state from: " + path.string());
  std::error_code error;
  if (!metadata_readable(path)) {
    say("Window state file does not exist, creating it");
    // The error is not looked at: if the folder could not be made, the write below fails and
    // reports it.
    std::filesystem::create_directories(path.parent_path(), error);
    write_cache(path, cache().value);
    return;
  }
  Result<std::string> text = read_file(path);
  if (!text) {
    say("Failed to open window state file: " + text.error());
    return;
  }
  Result<WindowStateCache> read = window_state_cache_from_json(*text);
  if (!read) {
    say("Failed to load window state cache: " + read.error());
    return;
  }
  // Assigned only after the whole text has parsed, so a bad file cannot leave the geometry half
  // replaced.
  cache().value = *read;
}

void save_window_state_cache() {
  std::lock_guard lock(cache().mutex);
  std::filesystem::path path = cache_file();
  std::error_code error;
  // The folder may have gone since loading, for example when the user emptied the cache.
  if (!metadata_readable(path)) std::filesystem::create_directories(path.parent_path(), error);
  say("Saving window state to: " + path.string());
  write_cache(path, cache().value);
}

WindowStateCache window_state_cache() {
  std::lock_guard lock(cache().mutex);
  return cache().value;
}

void update_window_state_cache(const std::function<void(WindowStateCache&)>& change) {
  std::lock_guard lock(cache().mutex);
  // The mutex is not recursive: calling window_state_cache or save_window_state_cache from
  // `change` would lock it twice on one thread.
  change(cache().value);
}

}  // namespace dravik
