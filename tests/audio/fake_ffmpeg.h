/*
 * Replaces FFmpeg and the temporary folder for the duration of a test. The fake script writes what
 * it was asked into log files in its own folder, and the test reads them back once the child has
 * finished. Both classes change state of the whole process, the runner's configuration or TMPDIR,
 * in the constructor and set it back in the destructor, so they belong in a scope that ends with
 * the test.
 */
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "audio/ffmpeg_runner.h"
#include "support/audio_analysis.h"
#include "support/temp_home.h"

namespace dravik::testing {

// A shell script standing in for FFmpeg while it lives: it answers "-version" with exit 0,
// logs every other call's arguments, one per line, to calls.log and then runs `body`.
class FakeFfmpeg {
 public:
  explicit FakeFfmpeg(const std::string& body, const std::string& version_body = "exit 0") {
    program_ = dir_ / "ffmpeg";
    // The version body has to exit; otherwise the script would go on and log the query as an
    // ordinary call.
    std::ofstream(program_) << "#!/bin/sh\n"
                            << "if [ \"$1\" = \"-version\" ]; then echo version >> '"
                            << (dir_ / "version.log").string() << "'; " << version_body << "; fi\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                            << (dir_ / "calls.log").string() << "'\n"
                            << "echo --- >> '" << (dir_ / "calls.log").string() << "'\n"
                            << body << "\n";
    chmod(program_.c_str(), 0755);
    audio::FfmpegRunnerConfig config;
    // The script is the only candidate and no download is set, so a failing version query ends in
    // an error.
    config.programs = {program_};
    config.install_dir = dir_ / "installed";
    audio::configure_ffmpeg_runner(config);
  }
  ~FakeFfmpeg() { audio::configure_ffmpeg_runner(audio::default_ffmpeg_runner_config()); }
  FakeFfmpeg(const FakeFfmpeg&) = delete;
  FakeFfmpeg& operator=(const FakeFfmpeg&) = delete;

  // The arguments of each call but "-version".
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> calls(1);
    std::ifstream in(dir_ / "calls.log");
    for (std::string line; std::getline(in, line);) {
      if (line == "---") {
        calls.emplace_back();
      } else {
        calls.back().push_back(line);
      }
    }
    // Each call ends with a "---" line, which opens one list too many. Without a log file this
    // leaves no calls.
    calls.pop_back();
    return calls;
  }
  int version_calls() const {
    std::ifstream in(dir_ / "version.log");
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

 private:
  TempDir dir_;
  std::filesystem::path program_;
};

// Points TMPDIR at a private folder while it lives.
class PrivateTmpdir {
 public:
  PrivateTmpdir() {
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (saved != nullptr) saved_ = saved;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~PrivateTmpdir() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      // A variable that was unset must not come back as an empty one.
      unsetenv("TMPDIR");
    }
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  bool empty() const { return std::filesystem::is_empty(dir_.path()); }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace dravik::testing
