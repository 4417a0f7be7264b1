#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravik::testing {

struct CommandResult {
  // The exit status; 128 + signal number when a signal ended it, 127 when it could not start,
  // -1 when it timed out.
  int exit_code = -1;
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error, or why the program could not start
};

// Runs argv[0] (searched in PATH) with argv, feeding `input` to its standard input, and waits for
// it at most `timeout`; then the whole process group is killed. Output that a background
// grandchild writes after the program itself has exited is not waited for (xclip -i leaves such
// a child serving the selection).
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10),
                          const std::string& input = {});

// A child process in its own process group, running in the background until it is destroyed:
// then the group gets SIGTERM, and SIGKILL if it has not exited within a second or two.
// The child also dies when the thread that started it ends (PR_SET_PDEATHSIG), so a crashed
// test leaves no daemon behind: start it from the test's own thread.
class BackgroundProcess {
 public:
  // Standard output and error go to `output_file` when given, else they are the test's own.
  explicit BackgroundProcess(const std::vector<std::string>& argv,
                             const std::filesystem::path& output_file = {});
  ~BackgroundProcess();
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Whether the program started and has not been stopped; error() says why it did not start.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // The exit status (coded as in CommandResult) once the child has exited, without blocking.
  std::optional<int> exit_code();
  // Waits at most `timeout` for the child to exit by itself.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Ends the process group now (SIGTERM, then SIGKILL) and reaps the child; exit_code() then
  // keeps its status.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string error_;
};

}  // namespace dravik::testing
