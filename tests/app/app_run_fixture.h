#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik::testing {

// The real `dravik` executable on the shared Xvfb display and PulseAudio daemon,
// in a fresh home, with every network address on 127.0.0.1 and no session bus
// unless a test gives one.
class AppRunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets a variable until the end of the test.
  void set_env(const std::string& name, const std::string& value);

  // Starts dravik; its standard output and error go to `name` in the home root.
  BackgroundProcess start_app(const std::string& name = "app.out");

  // The home's folders and the variables the fixture set, as NAME=value: what the app is
  // started with, for a start under another user (through `env`).
  std::vector<std::string> app_environment() const;

  std::filesystem::path data_dir() const;
  std::filesystem::path cache_dir() const;
  std::filesystem::path log_file() const { return data_dir() / "logs" / "logs.log"; }
  std::filesystem::path root() const { return home_->root(); }

  // The log's lines once one of them contains `text`; none after the time-out.
  std::optional<std::vector<std::string>> wait_for_log(
      const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // The live descendants of `pid`, with their command lines.
  static std::vector<std::pair<pid_t, std::string>> descendants(pid_t pid);
  // Whether every one of `pids` has ended (gone from /proc, or a zombie).
  static bool all_gone(const std::vector<pid_t>& pids,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::unique_ptr<TempHome> home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace dravik::testing
