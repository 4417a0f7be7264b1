#pragma once

// Runs the FFmpeg program and reports what it writes as events; finds it, or installs a
// pinned download of it, first.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace dravik::audio {

enum class FfmpegLogLevel { Info, Warning, Error, Other };

struct FfmpegLogLine {
  FfmpegLogLevel level;
  std::string level_name;  // as FFmpeg wrote it ("fatal", "panic", ...); empty when it had none
  std::string text;
};

// One "size=... time=... speed=..." report.
struct FfmpegProgress {
  std::string report;
};

// The end of FFmpeg's output.
struct FfmpegDone {};

using FfmpegEvent = std::variant<FfmpegLogLine, FfmpegProgress, FfmpegDone>;

// One line that FFmpeg wrote with "-loglevel level+info" ("[error] ...", or
// "[graph @ 0x55d0] [error] ..." with the reporting component in front).
FfmpegEvent parse_ffmpeg_line(std::string_view line);

struct FfmpegRunnerConfig {
  std::vector<std::filesystem::path> programs;  // tried in order
  std::filesystem::path install_dir;            // where a downloaded FFmpeg is placed
  std::string download_url;                     // a zip archive holding "ffmpeg"
  std::string download_sha256;                  // the archive's pinned checksum, in hex
};

// Debian's FFmpeg, then one installed into the data folder; the download address is the
// build's setting (DRAVIK_FFMPEG_DOWNLOAD_URL overrides it) and the checksum the build's.
FfmpegRunnerConfig default_ffmpeg_runner_config();
// Replaces the configuration; FFmpeg counts as not yet available afterwards.
void configure_ffmpeg_runner(FfmpegRunnerConfig config);
FfmpegRunnerConfig ffmpeg_runner_config();

// Succeeds when a configured FFmpeg runs with "-version"; else downloads, checks and unpacks
// the configured archive and tries again.
Status make_sure_ffmpeg_is_installed();

// Makes sure FFmpeg can run, asking make_sure_ffmpeg_is_installed until it has once succeeded
// in this process; logs "Failed to download FFmpeg binaries: {}" and returns it on failure.
Status ensure_ffmpeg();

// A started FFmpeg process whose standard error is read line by line.
class FfmpegChild {
 public:
  FfmpegChild(pid_t pid, int stderr_fd);
  ~FfmpegChild();
  FfmpegChild(FfmpegChild&& other) noexcept;
  FfmpegChild& operator=(FfmpegChild&&) = delete;
  FfmpegChild(const FfmpegChild&) = delete;

  // The next event; FfmpegDone once the output has ended, nothing after that.
  Result<std::optional<FfmpegEvent>> next_event();
  // Waits for the process; its exit code, or 128 + the signal that ended it.
  int wait();

 private:
  bool next_line(std::string& line);

  pid_t pid_;
  int fd_;
  std::string pending_;
  bool ended_ = false;
  bool done_reported_ = false;
  std::optional<int> status_;
};

class FfmpegCommand {
 public:
  // The configured FFmpeg with "-loglevel" "level+info".
  FfmpegCommand();
  FfmpegCommand& arg(std::string argument);
  FfmpegCommand& input(const std::filesystem::path& path);
  // Adds "-n" when the command says none of "-y", "-n" and "-nostdin".
  Result<FfmpegChild> spawn() const;
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
};

}  // namespace dravik::audio
