/*
 * Finds or installs FFmpeg, runs it and turns its standard error into events. ensure_ffmpeg tries
 * the configured programs, installs one if none runs, and remembers success. FfmpegCommand
 * collects arguments, and its spawn returns an FfmpegChild owning the process and the read end of
 * its pipe. next_event cuts the pipe's bytes into lines, has parse_ffmpeg_line classify them and
 * reports the end once, after which wait gives the exit status. The configuration is shared behind
 * config_mutex and copied out for use, so no lock is held during a download or a run.
 */
#include "audio/ffmpeg_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "audio/ffmpeg_install.h"
#include "log/modules.h"
#include "platform/app_folders.h"
#include "platform/child_process.h"

namespace dravik::audio {

namespace {

std::mutex config_mutex;  // guards the configuration
// Set by the first successful ensure_ffmpeg; only a new configuration clears it.
std::atomic<bool> ffmpeg_available = false;

// The caller must hold config_mutex while using the reference. The defaults are built on the first
// call, which is when the environment is read.
FfmpegRunnerConfig& current_config() {
  static FfmpegRunnerConfig config = default_ffmpeg_runner_config();
  return config;
}

// The regular-file test is needed because access also grants X_OK for folders that can be entered.
bool is_executable(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Runs `program -version` with no output and tells whether it exited with 0.
bool runs(const std::filesystem::path& program) {
  if (!is_executable(program)) return false;
  // Actually starting it catches what the permission bits cannot show, such as a program for
  // another processor or one lacking a library.
  Result<platform::SpawnedChild> started = platform::spawn_child({
      .program = program.string(),
      .arguments = {"-version"},
      .input = platform::ChildStream::Null,
      .output = platform::ChildStream::Null,
      .error = platform::ChildStream::Null,
  });
  if (!started.ok()) return false;
  std::optional<int> status = platform::wait_for_child(started->pid);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::string_view trim_leading(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

// "[wav @ 0x55d0] [error] Invalid data" loses its first bracket and gives level Error with the
// text "Invalid data". A line without a known level is kept whole as Other, with an empty
// level_name.
FfmpegEvent parse_ffmpeg_line(std::string_view line) {
  // "[component @ 0x55d0] " names who reports; it is not part of the level.
  if (line.starts_with('[')) {
    auto close = line.find(']');
    // The " @ " separates a component from a level: "[info]" has none and must stay for the step
    // below.
    if (close != std::string_view::npos &&
        line.substr(0, close).find(" @ ") != std::string_view::npos) {
      line = trim_leading(line.substr(close + 1));
    }
  }
  FfmpegLogLine log_line{FfmpegLogLevel::Other, "", std::string(line)};
  if (line.starts_with('[')) {
    auto close = line.find(']');
    if (close != std::string_view::npos) {
      static constexpr std::array<std::string_view, 9> kLevels = {
          "quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"};
      std::string_view name = line.substr(1, close - 1);
      if (std::find(kLevels.begin(), kLevels.end(), name) != kLevels.end()) {
        std::string_view text = trim_leading(line.substr(close + 1));
        log_line.level_name = std::string(name);
        log_line.text = std::string(text);
        // Only info lines can be progress. Levels without a branch here, such as fatal and panic,
        // stay Other but keep their level_name, by which run_ffmpeg_command recognises them.
        if (name == "info") {
          if (text.starts_with("size=") || text.starts_with("frame=")) {
            return FfmpegProgress{std::string(text)};
          }
          log_line.level = FfmpegLogLevel::Info;
        } else if (name == "warning") {
          log_line.level = FfmpegLogLevel::Warning;
        } else if (name == "error") {
          log_line.level = FfmpegLogLevel::Error;
        }
      }
    }
  }
  return log_line;
}

FfmpegRunnerConfig default_ffmpeg_runner_config() {
  FfmpegRunnerConfig config;
  // The order is the order of preference: the system's FFmpeg is tried before the installed one.
  config.programs = {"/usr/bin/ffmpeg"};
  // Without a data folder there is nowhere to install to; the install says so.
  if (Result<AppFolders> folders = app_folders(); folders.ok()) {
    config.install_dir = folders->data / "ffmpeg";
    config.programs.push_back(config.install_dir / "ffmpeg");
  }
  // The variable replaces only the address; the checksum stays the built-in one, so another server
  // must deliver the same archive. A variable set to nothing gives an empty address, which
  // install_ffmpeg refuses.
  const char* url = std::getenv("DRAVIK_FFMPEG_DOWNLOAD_URL");
  config.download_url = url != nullptr ? url : DRAVIK_FFMPEG_DOWNLOAD_URL;
  config.download_sha256 = DRAVIK_FFMPEG_DOWNLOAD_SHA256;
  return config;
}

void configure_ffmpeg_runner(FfmpegRunnerConfig config) {
  std::lock_guard lock(config_mutex);
  current_config() = std::move(config);
  // Makes the next ensure_ffmpeg test the new programs instead of relying on the old result.
  ffmpeg_available = false;
}

FfmpegRunnerConfig ffmpeg_runner_config() {
  std::lock_guard lock(config_mutex);
  return current_config();
}

// Tries the programs again after installing, since a successful install only means that files were
// placed, not that they run.
Status make_sure_ffmpeg_is_installed() {
  FfmpegRunnerConfig config = ffmpeg_runner_config();
  for (const auto& program : config.programs) {
    if (runs(program)) return Ok{};
  }
  Status installed = install_ffmpeg(config);
  if (!installed) return installed;
  for (const auto& program : config.programs) {
    if (runs(program)) return Ok{};
  }
  return make_error("FFmpeg failed to install, please install manually.");
}

// Only success is remembered; after a failure the next call tries everything again.
Status ensure_ffmpeg() {
  if (ffmpeg_available) return Ok{};
  Status installed = make_sure_ffmpeg_is_installed();
  if (!installed) {
    std::string error = fmt::format("Failed to download FFmpeg binaries: {}", installed.error());
    audio_log().error("{}", error);
    return make_error(error);
  }
  ffmpeg_available = true;
  audio_log().info("FFmpeg binaries are available");
  return Ok{};
}

FfmpegChild::FfmpegChild(pid_t pid, int stderr_fd) : pid_(pid), fd_(stderr_fd) {}

// The -1 values tell the other object's destructor that it has nothing left to close or kill.
FfmpegChild::FfmpegChild(FfmpegChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      pending_(std::move(other.pending_)),
      ended_(other.ended_),
      done_reported_(other.done_reported_),
      status_(other.status_) {}

FfmpegChild::~FfmpegChild() {
  if (fd_ >= 0) ::close(fd_);
  // Once status_ is set the process has been waited for and its number may belong to another one,
  // so it must not be signalled.
  if (pid_ > 0 && !status_) {
    // Abandoned before its end: FFmpeg must not keep running on its own.
    ::kill(pid_, SIGKILL);
    wait();
  }
}

// FFmpeg ends progress lines with a carriage return, so both characters split. "a\rb" followed by
// the end gives "a", then "b", then false; "\r\n" leaves an empty line that next_event skips.
bool FfmpegChild::next_line(std::string& line) {
  for (;;) {
    auto end = pending_.find_first_of("\r\n");
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (ended_) {
      if (pending_.empty()) return false;
      line = std::move(pending_);
      pending_.clear();
      return true;
    }
    char buffer[4096];
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error counts as the end of the output, like a closed pipe.
    if (got <= 0) {
      ended_ = true;
    } else {
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }
}

Result<std::optional<FfmpegEvent>> FfmpegChild::next_event() {
  if (fd_ < 0) return make_error("FFmpeg's output is not available");
  std::string line;
  while (next_line(line)) {
    if (!line.empty()) return std::optional<FfmpegEvent>(parse_ffmpeg_line(line));
  }
  // The end is reported once as FfmpegDone and from then on as an empty optional. It speaks of the
  // output only; the process may still be exiting.
  if (done_reported_) return std::optional<FfmpegEvent>();
  done_reported_ = true;
  return std::optional<FfmpegEvent>(FfmpegDone{});
}

// A child can be waited for only once, so the result is kept for later calls, the destructor's
// included. A normal exit gives its code, a signal 128 plus its number, and a failed wait -1.
int FfmpegChild::wait() {
  if (status_) return *status_;
  std::optional<int> status = platform::wait_for_child(pid_);
  if (!status) {
    status_ = -1;
  } else if (WIFEXITED(*status)) {
    status_ = WEXITSTATUS(*status);
  } else {
    status_ = 128 + WTERMSIG(*status);
  }
  return *status_;
}

// "level+" makes FFmpeg put the "[info]" style tags before its lines, which parse_ffmpeg_line
// depends on.
FfmpegCommand::FfmpegCommand() : arguments_{"-loglevel", "level+info"} {
  FfmpegRunnerConfig config = ffmpeg_runner_config();
  auto found = std::find_if(config.programs.begin(), config.programs.end(), is_executable);
  if (found != config.programs.end()) {
    program_ = *found;
  } else if (!config.programs.empty()) {
    program_ = config.programs.front();
  }
}

FfmpegCommand& FfmpegCommand::arg(std::string argument) {
  arguments_.push_back(std::move(argument));
  return *this;
}

FfmpegCommand& FfmpegCommand::input(const std::filesystem::path& path) {
  arguments_.push_back("-i");
  arguments_.push_back(path.string());
  return *this;
}

Result<FfmpegChild> FfmpegCommand::spawn() const {
  std::vector<std::string> arguments = arguments_;
  // Works on the copy, so the command itself stays unchanged. The insertion at position 2 goes
  // right after "-loglevel level+info" without splitting the pair; with "-n" FFmpeg refuses to
  // replace an existing output.
  bool answers_overwrite = std::any_of(arguments.begin(), arguments.end(), [](const auto& a) {
    return a == "-y" || a == "-n" || a == "-nostdin";
  });
  // Without an answer FFmpeg would ask on the terminal whether to overwrite.
  if (!answers_overwrite) arguments.insert(arguments.begin() + 2, "-n");
  Result<platform::SpawnedChild> started = platform::spawn_child({
      .program = program_.string(),
      .arguments = std::move(arguments),
      .input = platform::ChildStream::Null,
      .output = platform::ChildStream::Null,
      .error = platform::ChildStream::Pipe,
  });
  if (!started.ok()) return make_error(fmt::format("{}: {}", program_.string(), started.error()));
  // release hands the pipe's descriptor to the FfmpegChild, which closes it.
  return FfmpegChild(started->pid, started->error.release());
}

}  // namespace dravik::audio
