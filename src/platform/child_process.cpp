#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "platform/process_tree.h"

extern char** environ;

namespace dravik::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string os_error_text(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

int wait_ms(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment of this process with `overrides` laid over it.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (overrides.count(std::string(name)) == 0) out.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

// A write to a pipe whose reader is gone raises SIGPIPE; it is blocked on this
// thread for the write and a pending one is taken back, so the process is
// never ended by it whatever its signal handling.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeGuard() {
    if (!already_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool already_pending_ = false;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ChildProcessSpec& spec) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return make_error(os_error_text(error));
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (std::string& part : argv_text) argv.push_back(part.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = merged_environment(spec.environment);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int error = spec.program.empty() ? ENOENT : 0;
  pid_t pid = -1;
  int exec_pipe[2] = {-1, -1};  // carries the exec's errno; closed by a successful exec
  if (error == 0 && ::pipe2(exec_pipe, O_CLOEXEC) != 0) error = errno;
  if (error == 0) {
    // No handler of ours may run in the child before its dispositions are reset.
    sigset_t all;
    sigfillset(&all);
    sigset_t old;
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here to the exec.
      for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
      }
      // A group of its own, so that it and what it starts end together; and a
      // child subreaper, so that what its children leave behind (a daemon that
      // forked twice and called setsid) stays below it, where the stop finds it.
      ::setpgid(0, 0);
      ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execvpe(spec.program.c_str(), argv.data(), envp.data());
      int failure = errno;
      (void)!::write(exec_pipe[1], &failure, sizeof failure);
      ::_exit(127);
    }
    if (pid < 0) error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close_fd(exec_pipe[1]);
    if (pid > 0) {
      int failure = 0;
      ssize_t got = -1;
      while ((got = ::read(exec_pipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
      }
      if (got == static_cast<ssize_t>(sizeof failure)) {
        error = failure;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
    close_fd(exec_pipe[0]);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (error != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return make_error(os_error_text(error));
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->stdin_fd_ = in_pipe[1];
  child->stdout_fd_ = out_pipe[0];
  ::fcntl(child->stdin_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(child->stdout_fd_, F_SETFL, O_NONBLOCK);
  // The child cannot be reaped before we wait for it, so its pid is still its own.
  child->exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  child->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return child;
}

ChildProcess::~ChildProcess() {
  kill_and_reap();
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(exit_fd_);
  close_fd(wake_fd_);
}

Status ChildProcess::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
  SigpipeGuard guard;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t written = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) return make_error(os_error_text(errno));
    pollfd fds[2] = {{stdin_fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, wait_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      return make_error(
          fmt::format("the server did not read its input for {} s",
                      std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    if (fds[1].revents != 0) return make_error("the connection was closed");
  }
  return Ok{};
}

ReadOutcome ChildProcess::read_some(std::string& out, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char buffer[65536];
  while (true) {
    ssize_t size = ::read(stdout_fd_, buffer, sizeof buffer);
    if (size > 0) {
      out.append(buffer, static_cast<std::size_t>(size));
      return ReadOutcome::Data;
    }
    if (size == 0) return ReadOutcome::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ReadOutcome::Closed;
    // Nothing in the pipe: after the child's exit that is the end, even if a
    // grandchild holds the write end.
    if (exited_) return ReadOutcome::Closed;
    pollfd fds[3] = {{stdout_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {exit_fd_, POLLIN, 0}};
    int ready = ::poll(fds, exit_fd_ >= 0 ? 3 : 2, wait_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ReadOutcome::TimedOut;
    if (fds[1].revents != 0) return ReadOutcome::Woken;
    if (exit_fd_ >= 0 && fds[2].revents != 0) exited_ = true;
  }
}

void ChildProcess::wake() {
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void ChildProcess::kill_and_reap() {
  wake();
  std::lock_guard lock(*reap_mutex_);
  if (reaped_ || pid_ <= 0) return;
  // Descendants are found before the group goes: a child that left the group
  // (setsid) is still reached through its parent link.
  std::vector<ProcessEntry> descendants;
  if (auto snapshot = snapshot_processes(); snapshot.ok())
    descendants = descendants_of(*snapshot, pid_);
  // The group outlives its leader until the leader is reaped, so this is safe
  // even when the child has exited by itself.
  ::kill(-pid_, SIGKILL);
  kill_processes(descendants);
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (waited != pid_) return;
  if (WIFEXITED(status)) exit_ = ChildExit{ChildExit::Kind::Code, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) exit_ = ChildExit{ChildExit::Kind::Signal, WTERMSIG(status)};
}

std::optional<ChildExit> ChildProcess::reap_exited(std::chrono::milliseconds timeout) {
  if (exit_fd_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    pollfd fds[2] = {{exit_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, wait_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0 || fds[0].revents == 0) return std::nullopt;
    break;
  }
  // It has exited, so the SIGKILL of kill_and_reap reaches only what it left behind, and the
  // status is the child's own.
  kill_and_reap();
  std::lock_guard lock(*reap_mutex_);
  return exit_;
}

}  // namespace dravik::platform
