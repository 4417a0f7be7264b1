#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "support/tools.h"

namespace dravik::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct Spawned {
  pid_t pid = -1;
  std::string error;
};

// Starts `argv` in a new process group with the given descriptors as 0, 1 and 2 (-1 keeps the
// parent's). Only async-signal-safe calls run between fork and exec, since tests are threaded.
Spawned spawn(const std::vector<std::string>& argv, int in, int out, int err,
              bool die_with_parent) {
  if (argv.empty()) return {-1, "no program given"};
  auto program = find_program(argv[0].c_str());
  if (!program) return {-1, "cannot run " + argv[0] + ": not found in PATH"};
  std::string path = program->string();
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it unseen.
  Pipe report;
  if (!make_pipe(report)) return {-1, std::string("pipe: ") + std::strerror(errno)};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return {-1, std::string("fork: ") + std::strerror(errno)};
  if (pid == 0) {
    setpgid(0, 0);
    if (die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int targets[3] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
      // dup2 clears O_CLOEXEC on the copy; a descriptor already in place needs it cleared.
      if (targets[i] == i) {
        fcntl(i, F_SETFD, 0);
      } else if (targets[i] >= 0) {
        dup2(targets[i], i);
      }
    }
    execv(path.c_str(), args.data());
    int e = errno;
    ssize_t ignored = write(report.write.fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  report.write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report.read.fd, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    waitpid(pid, nullptr, 0);
    return {-1, "cannot run " + path + ": " + std::strerror(child_errno)};
  }
  return {pid, {}};
}

// The exit status of `pid` once it has exited, leaving it a zombie: while unreaped, its pid and
// so its process group id cannot be taken by another process, which keeps kill(-pid) safe.
std::optional<int> peek_exit(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
  if (info.si_pid != pid) return std::nullopt;
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// Ends the group led by `pid` (SIGTERM, then SIGKILL after two seconds) and reaps the leader.
int end_group(pid_t pid) {
  std::optional<int> status = peek_exit(pid);
  if (!status) {
    kill(-pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!(status = peek_exit(pid)) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  kill(-pid, SIGKILL);  // also members that outlived the leader or ignored SIGTERM
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return status ? *status : decode_status(raw);
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const std::string& input) {
  CommandResult result;
  Pipe in, out, err;
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    result.exit_code = 127;
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  Spawned child = spawn(argv, in.read.fd, out.write.fd, err.write.fd, true);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (child.pid < 0) {
    result.exit_code = 127;
    result.err = child.error;
    return result;
  }
  fcntl(in.write.fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) in.write.reset();

  auto deadline = Clock::now() + timeout;
  std::optional<int> status;
  char buf[65536];
  // Reads what is ready on the output pipes; with `drain` set, stops at the first empty poll.
  auto pump = [&](int wait_ms) {
    pollfd fds[3];
    int n = 0;
    if (out.read.fd >= 0) fds[n++] = {out.read.fd, POLLIN, 0};
    if (err.read.fd >= 0) fds[n++] = {err.read.fd, POLLIN, 0};
    if (in.write.fd >= 0) fds[n++] = {in.write.fd, POLLOUT, 0};
    if (n == 0) {
      if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      return false;
    }
    if (poll(fds, n, wait_ms) <= 0) return false;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write.fd) {
        ssize_t w = write(in.write.fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) in.write.reset();
        continue;
      }
      Fd& pipe_fd = fds[i].fd == out.read.fd ? out.read : err.read;
      std::string& sink = fds[i].fd == out.read.fd ? result.out : result.err;
      ssize_t r = read(pipe_fd.fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipe_fd.reset();
      }
    }
    return true;
  };

  while (!status) {
    int raw = 0;
    if (waitpid(child.pid, &raw, WNOHANG) == child.pid) {
      status = decode_status(raw);
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      status = end_group(child.pid);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pump(static_cast<int>(std::min<long long>(left, 10)));
  }
  // Everything the program wrote before it exited is already in the pipes.
  in.write.reset();
  while ((out.read.fd >= 0 || err.read.fd >= 0) && pump(0)) {
  }
  result.exit_code = result.timed_out ? -1 : *status;
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::filesystem::path& output_file) {
  Fd devnull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd out;
  if (!output_file.empty()) {
    out = Fd(open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0) {
      error_ = "cannot open " + output_file.string() + ": " + std::strerror(errno);
      return;
    }
  }
  Spawned child = spawn(argv, devnull.fd, out.fd, out.fd, true);
  pid_ = child.pid;
  error_ = child.error;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      error_(std::move(other.error_)) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    error_ = std::move(other.error_);
  }
  return *this;
}

std::optional<int> BackgroundProcess::exit_code() {
  if (pid_ > 0 && !status_) status_ = peek_exit(pid_);
  return status_;
}

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!exit_code() && pid_ > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void BackgroundProcess::stop() {
  if (pid_ <= 0) return;
  int status = end_group(pid_);
  if (!status_) status_ = status;
  pid_ = -1;
}

}  // namespace dravik::testing
