#include "platform/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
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

// The argument and environment vectors, built before the fork: the child may only make
// async-signal-safe calls.
struct ExecVectors {
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
  std::vector<std::string> env_text;
  std::vector<char*> envp;

  explicit ExecVectors(const ChildProcessSpec& spec) {
    argv_text.push_back(spec.program);
    argv_text.insert(argv_text.end(), spec.arguments.begin(), spec.arguments.end());
    for (std::string& part : argv_text) argv.push_back(part.data());
    argv.push_back(nullptr);
    env_text = merged_environment(spec.environment);
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
};

// One standard stream of the child: the end it gets and the end we keep.
struct StreamEnds {
  UniqueFd child;  // closed in the parent once the child has its copy
  UniqueFd ours;
};

Result<StreamEnds> stream_ends(ChildStream stream, bool child_reads) {
  if (stream != ChildStream::Pipe) return StreamEnds{};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  return child_reads ? StreamEnds{UniqueFd(fds[0]), UniqueFd(fds[1])}
                     : StreamEnds{UniqueFd(fds[1]), UniqueFd(fds[0])};
}

// In the child, before the exec: only async-signal-safe calls.
void set_up_stream(ChildStream stream, int child_end, int target) {
  switch (stream) {
    case ChildStream::Pipe:
      ::dup2(child_end, target);
      return;
    case ChildStream::Null: {
      int null = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != target) {
        ::dup2(null, target);
        ::close(null);
      }
      return;
    }
    case ChildStream::Inherit:
      return;
  }
}

// Every descriptor above the standard streams is closed at the exec, whoever opened it and
// however (a library's socket, a file opened without O_CLOEXEC).
void close_inherited_at_exec(int descriptor_limit) {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < descriptor_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The children started here, until they are reaped: how each is reaped. Held across the
// fork, so that the reaper never sees a child of ours that is not listed yet.
struct Children {
  std::mutex mutex;
  std::map<pid_t, ChildReaping> live;
  // The process groups and sessions made for them (each child leads one of its own, named by
  // its pid), while any process is still in one: what is re-parented to us from below a child
  // is found by them, and a process another part of the program forked is left to its waiter.
  std::set<pid_t> made_groups;
};

Children& children() {
  static Children* list = new Children();  // used by detached threads until the process ends
  return *list;
}

struct SpawnRequest {
  const ChildProcessSpec* spec = nullptr;
  std::optional<Result<SpawnedChild>> result;
};

struct Spawner {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SpawnRequest*> queue;
  bool started = false;
};

// The starter of this process. A process forked from it (a test's helper) has none of its
// threads, and a condition variable that a vanished thread waited on: it gets a new one.
Spawner& spawner() {
  static std::mutex guard;
  static Spawner* one = nullptr;  // its threads run until the process ends
  static pid_t owner = 0;
  std::lock_guard lock(guard);
  if (owner != ::getpid()) {
    one = new Spawner();
    owner = ::getpid();
  }
  return *one;
}

Result<SpawnedChild> fork_child(const ChildProcessSpec& spec) {
  Result<StreamEnds> input = stream_ends(spec.input, true);
  if (!input.ok()) return make_error(input.error());
  Result<StreamEnds> output = stream_ends(spec.output, false);
  if (!output.ok()) return make_error(output.error());
  Result<StreamEnds> error_stream = stream_ends(spec.error, false);
  if (!error_stream.ok()) return make_error(error_stream.error());
  ExecVectors vectors(spec);
  int exec_pipe[2] = {-1, -1};  // carries the exec's errno; closed by a successful exec
  if (spec.program.empty() || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    return make_error(os_error_text(spec.program.empty() ? ENOENT : errno));
  }
  const pid_t parent = ::getpid();
  rlimit files{};
  const int descriptor_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                                   ? static_cast<int>(files.rlim_cur)
                                   : 65536;
  const bool ends_with_app = spec.lifetime == ChildLifetime::EndsWithApp;

  std::unique_lock listed(children().mutex);
  // No handler of ours may run in the child before its dispositions are reset.
  sigset_t all;
  sigfillset(&all);
  sigset_t old;
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      ::sigaction(signal, &fallback, nullptr);
    }
    if (spec.grouping == ChildGrouping::OwnSession) {
      ::setsid();
    } else {
      ::setpgid(0, 0);
    }
    if (ends_with_app) {
      // Sent when this thread ends, which lives as long as the application; an application
      // already gone before the call is seen as a new parent.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (::getppid() != parent) ::_exit(127);
      // What its children leave behind (a daemon that forked twice and called setsid) stays
      // below it, where the stop finds it.
      ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    }
    set_up_stream(spec.input, input->child.get(), 0);
    set_up_stream(spec.output, output->child.get(), 1);
    set_up_stream(spec.error, error_stream->child.get(), 2);
    close_inherited_at_exec(descriptor_limit);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(spec.program.c_str(), vectors.argv.data(), vectors.envp.data());
    int failure = errno;
    (void)!::write(exec_pipe[1], &failure, sizeof failure);
    ::_exit(127);
  }
  int failure = pid < 0 ? errno : 0;
  if (pid > 0) {
    children().live.emplace(pid, spec.reaping);
    children().made_groups.insert(pid);
  }
  listed.unlock();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(exec_pipe[1]);
  input->child.reset();
  output->child.reset();
  error_stream->child.reset();
  if (pid > 0) {
    int exec_error = 0;
    ssize_t got = -1;
    while ((got = ::read(exec_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
      failure = exec_error;
      (void)wait_for_child(pid);
    }
  }
  ::close(exec_pipe[0]);
  if (failure != 0) return make_error(os_error_text(failure));
  return SpawnedChild{pid, std::move(input->ours), std::move(output->ours),
                      std::move(error_stream->ours)};
}

// Reaps `pid`, an exited child, when it is ours to reap: listed as reaped here, or not listed
// at all and in a group or session made for one of our children (re-parented to us from below
// it). Any other child was forked by a library or another part of the program, whose own wait
// must get its status.
bool reap_if_ours(pid_t pid) {
  std::lock_guard lock(children().mutex);
  auto listed = children().live.find(pid);
  if (listed != children().live.end()) {
    if (listed->second == ChildReaping::ByCaller) return false;
    children().live.erase(listed);
  } else {
    std::optional<ProcessEntry> entry = read_process(pid);
    const std::set<pid_t>& made = children().made_groups;
    if (!entry || (!made.contains(entry->group) && !made.contains(entry->session))) return false;
  }
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Reaps the exited children that are ours, found in one look at /proc, and forgets the groups
// made for children that no process is in any more (a pid, and so a group's name, is reused).
void reap_listed_in_proc() {
  Result<std::vector<ProcessEntry>> snapshot = snapshot_processes();
  if (!snapshot.ok()) return;
  const pid_t self = ::getpid();
  for (const ProcessEntry& entry : *snapshot) {
    if (entry.parent == self && entry.zombie) (void)reap_if_ours(entry.pid);
  }
  std::lock_guard lock(children().mutex);
  std::erase_if(children().made_groups, [&](pid_t group) {
    if (children().live.contains(group)) return false;
    return std::none_of(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& entry) {
      return entry.group == group || entry.session == group;
    });
  });
}

// Past this many, a look at /proc forgets the groups nobody is in any more.
constexpr std::size_t kMadeGroupsBeforeLook = 64;

std::size_t made_group_count() {
  std::lock_guard lock(children().mutex);
  return children().made_groups.size();
}

// Waits for any child to exit without taking its status; reaps it when it is ours. When the
// first one found is not ours (its caller or library is about to wait for it), the others are
// looked for in /proc and the wait is taken up again a little later.
void run_reaper() {
  while (true) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::seconds(1));  // no child at all for now
      continue;
    }
    if (info.si_pid > 0 && reap_if_ours(info.si_pid)) {
      if (made_group_count() > kMadeGroupsBeforeLook) reap_listed_in_proc();
      continue;
    }
    reap_listed_in_proc();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void run_spawner(Spawner* starter) {
  Spawner& one = *starter;
  while (true) {
    SpawnRequest* request = nullptr;
    {
      std::unique_lock lock(one.mutex);
      one.changed.wait(lock, [&] { return !one.queue.empty(); });
      request = one.queue.front();
      one.queue.pop_front();
    }
    Result<SpawnedChild> result = fork_child(*request->spec);
    {
      std::lock_guard lock(one.mutex);
      request->result.emplace(std::move(result));
    }
    one.changed.notify_all();
  }
}

}  // namespace

Result<SpawnedChild> spawn_child(const ChildProcessSpec& spec) {
  Spawner& one = spawner();
  SpawnRequest request{&spec, std::nullopt};
  std::unique_lock lock(one.mutex);
  if (!one.started) {
    if (Result<Ok> started = launch_detached(run_spawner, &one); !started.ok())
      return make_error("cannot start the process starter: " + started.error());
    if (Result<Ok> started = launch_detached(run_reaper); !started.ok())
      return make_error("cannot start the process reaper: " + started.error());
    one.started = true;
  }
  one.queue.push_back(&request);
  one.changed.notify_all();
  one.changed.wait(lock, [&] { return request.result.has_value(); });
  return std::move(*request.result);
}

std::optional<int> wait_for_child(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  std::lock_guard lock(children().mutex);
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  children().live.erase(pid);
  if (waited != pid) return std::nullopt;
  return status;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ChildProcessSpec& spec) {
  ChildProcessSpec piped = spec;
  piped.input = ChildStream::Pipe;
  piped.output = ChildStream::Pipe;
  piped.error = ChildStream::Inherit;
  piped.grouping = ChildGrouping::OwnGroup;
  piped.lifetime = ChildLifetime::EndsWithApp;
  piped.reaping = ChildReaping::ByCaller;
  Result<SpawnedChild> spawned = spawn_child(piped);
  if (!spawned.ok()) return make_error(spawned.error());
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = spawned->pid;
  child->stdin_fd_ = std::move(spawned->input);
  child->stdout_fd_ = std::move(spawned->output);
  ::fcntl(child->stdin_fd_.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(child->stdout_fd_.get(), F_SETFL, O_NONBLOCK);
  // The child cannot be reaped before we wait for it, so its pid is still its own.
  child->exit_fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0)));
  child->wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return child;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

Status ChildProcess::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
  SigpipeGuard guard;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t written = ::write(stdin_fd_.get(), bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) return make_error(os_error_text(errno));
    pollfd fds[2] = {{stdin_fd_.get(), POLLOUT, 0}, {wake_fd_.get(), POLLIN, 0}};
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
    ssize_t size = ::read(stdout_fd_.get(), buffer, sizeof buffer);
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
    pollfd fds[3] = {
        {stdout_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}, {exit_fd_.get(), POLLIN, 0}};
    int ready = ::poll(fds, exit_fd_.get() >= 0 ? 3 : 2, wait_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ReadOutcome::TimedOut;
    if (fds[1].revents != 0) return ReadOutcome::Woken;
    if (exit_fd_.get() >= 0 && fds[2].revents != 0) exited_ = true;
  }
}

void ChildProcess::wake() {
  std::uint64_t one = 1;
  if (wake_fd_.get() >= 0) (void)!::write(wake_fd_.get(), &one, sizeof one);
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
  std::optional<int> waited = wait_for_child(pid_);
  reaped_ = true;
  if (!waited) return;
  const int status = *waited;
  if (WIFEXITED(status)) exit_ = ChildExit{ChildExit::Kind::Code, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) exit_ = ChildExit{ChildExit::Kind::Signal, WTERMSIG(status)};
}

std::optional<ChildExit> ChildProcess::reap_exited(std::chrono::milliseconds timeout) {
  if (!exit_fd_.valid()) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    pollfd fds[2] = {{exit_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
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
