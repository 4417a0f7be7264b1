#pragma once

// Every child process of the application starts here, from one thread that lives as long as
// the application: the kernel's parent-death signal follows the thread that started a child,
// so a child started for a worker that ends soon lives on, and every child bound to the
// application dies with it however it ends (kill -9 included). A child holds no descriptor of
// ours beyond its standard streams. What is re-parented to us (we are a child subreaper) and
// what nobody waits for is reaped here; a child whose caller waits is left to that caller.
//
// ChildProcess is a child spoken to over its standard input and output: started in a process
// group of its own and as a child subreaper, so that it and whatever it starts (a daemon that
// left the group with setsid included) can be ended together, and always reaped.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace dravik::platform {

enum class ChildStream {
  Pipe,     // a pipe whose other end the caller gets
  Null,     // /dev/null
  Inherit,  // this process's own
};

enum class ChildGrouping {
  OwnGroup,    // a process group of its own: ended with its group
  OwnSession,  // a session of its own: what the desktop opens for the user, spared at the exit
};

enum class ChildLifetime {
  EndsWithApp,  // killed when the application ends, however it ends; a subreaper of its tree
  Outlives,     // ends by itself (the crash reporter reads its pipe to the end; the user's browser)
};

enum class ChildReaping {
  ByCaller,  // the caller waits for it (wait_for_child or ChildProcess)
  ByReaper,  // nobody waits: reaped here once it has exited
};

struct ChildProcessSpec {
  std::string program;  // searched in PATH when it holds no slash
  std::vector<std::string> arguments;
  // Set on top of this process's environment: an entry replaces an inherited
  // variable of the same name, nothing is removed.
  std::map<std::string, std::string> environment;
  ChildStream input = ChildStream::Pipe;
  ChildStream output = ChildStream::Pipe;
  ChildStream error = ChildStream::Inherit;
  ChildGrouping grouping = ChildGrouping::OwnGroup;
  ChildLifetime lifetime = ChildLifetime::EndsWithApp;
  ChildReaping reaping = ChildReaping::ByCaller;
};

// A started child: its pid and our ends of the streams that are pipes (close-on-exec).
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
};

// Starts a child as `spec` asks. Fails with the system's text when it cannot be created or its
// program cannot be run.
Result<SpawnedChild> spawn_child(const ChildProcessSpec& spec);

// Waits for a child started with ChildReaping::ByCaller to exit and reaps it: its wait status
// (as waitpid gives it); nothing when it is not a child of ours.
std::optional<int> wait_for_child(pid_t pid);

// What one read of the child's output gave.
enum class ReadOutcome {
  Data,    // bytes were appended
  Closed,  // the child closed its output (or exited; a grandchild may hold it open)
  Woken,   // wake() was called
  TimedOut,
};

// How a child that has exited ended.
struct ChildExit {
  enum class Kind { Code, Signal };
  Kind kind = Kind::Code;
  int number = 0;  // the exit code or the signal
};

class ChildProcess {
 public:
  // Standard input and output are pipes; standard error is this process's own; it ends with
  // the application. Fails with the system's text when the process cannot be created.
  static Result<std::unique_ptr<ChildProcess>> spawn(const ChildProcessSpec& spec);

  // Kills the group and reaps the child.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's standard input, waiting at most
  // `timeout` for a child that does not read. Never raises SIGPIPE.
  Status write_all(std::string_view bytes, std::chrono::milliseconds timeout);

  // Waits for output (or the child's exit, or wake()) and appends what came.
  // Once the child has exited, the output left in the pipe is still read; the
  // end is then reported even when a grandchild keeps the pipe open.
  ReadOutcome read_some(std::string& out, std::chrono::milliseconds timeout);

  // Makes a read_some in progress, and every later one, return Woken.
  void wake();

  // SIGKILL to the process group and to every descendant still found, then
  // reaps the child. Safe to call more than once and while another thread
  // reads (it is woken).
  void kill_and_reap();

  // Waits at most `timeout` for the child to exit by itself; once it has, ends
  // what is left of its group, reaps it (as kill_and_reap) and gives how it
  // ended. Nothing when it still runs then, when wake() was called or when it
  // was reaped before.
  std::optional<ChildExit> reap_exited(std::chrono::milliseconds timeout);

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  UniqueFd stdin_fd_;
  UniqueFd stdout_fd_;
  UniqueFd exit_fd_;  // a pidfd: readable once the child has exited
  UniqueFd wake_fd_;  // an eventfd
  bool exited_ = false;
  bool reaped_ = false;
  std::optional<ChildExit> exit_;  // once reaped
  std::unique_ptr<std::mutex> reap_mutex_ = std::make_unique<std::mutex>();
};

}  // namespace dravik::platform
