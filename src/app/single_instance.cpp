/*
 * Makes sure one Dravik runs per runtime folder and passes later launches to it. A file lock
 * decides who is first; the winner listens on a socket, and the others send their launch there and
 * learn that another instance runs. The winner's guard owns a thread that watches the socket and a
 * wake pipe. Launches are queued under a mutex until serve supplies a handler, and are then
 * delivered on that thread in the order they came. The lock is held as long as the guard lives.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/file.h"
#include "base/thread.h"
#include "log/modules.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "app.ovrant.dravik.lock";
// How long a later launch keeps trying a first one that holds the lock but does not answer yet.
constexpr auto kClaimTimeout = std::chrono::seconds(5);

Result<SecondLaunch> read_launch(int connection) {
  // The runtime folder is the user's own, but the socket is checked too: only
  // this user's processes may ask the running application for anything.
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the peer's message. They are checked before the
  // message is read, so nothing sent by another user is parsed.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return system_error("SO_PEERCRED");
  }
  if (peer.uid != ::getuid()) {
    return make_error(fmt::format("a launch by another user (uid {}) was refused", peer.uid));
  }
  Result<std::string> message = read_message(connection);
  if (!message.ok()) return make_error(message.error());
  return read_launch_message(*message);
}

}  // namespace

// What the wake pipe carries.
constexpr char kWakeStop = 's';
constexpr char kWakeDeliver = 'd';

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, int wake_read_fd, int wake_write_fd,
                             fs::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fds_{wake_read_fd, wake_write_fd},
      socket_path_(std::move(socket_path)) {}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::start(int lock_fd, int listen_fd,
                                                            int wake_read_fd, int wake_write_fd,
                                                            fs::path socket_path) {
  std::unique_ptr<InstanceGuard> guard(
      new InstanceGuard(lock_fd, listen_fd, wake_read_fd, wake_write_fd, std::move(socket_path)));
  // The thread's raw pointer stays valid when the unique_ptr is moved, as the guard itself stays
  // where it is, and the destructor joins the thread. If the thread cannot start, dropping the
  // guard closes all four descriptors and removes the socket.
  Result<std::thread> thread = launch_thread([raw = guard.get()] { raw->run(); });
  if (!thread.ok()) return make_error("cannot answer later launches: " + thread.error());
  guard->thread_ = std::move(*thread);
  return guard;
}

InstanceGuard::~InstanceGuard() {
  (void)!::write(wake_fds_[1], &kWakeStop, 1);
  // The thread must end before the descriptors are closed, or it could go on polling a number the
  // system has given to another file. It is not joinable when it never started.
  if (thread_.joinable()) thread_.join();
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
  // Unlinked while the lock is still held, so no new owner's socket is removed.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void InstanceGuard::serve(std::function<void(SecondLaunch)> on_launch) {
  {
    // Launches that came earlier wait in the queue. The byte written below has the guard's thread
    // deliver them, so on_launch does not run on the caller's thread.
    std::lock_guard lock(mutex_);
    on_launch_ = std::move(on_launch);
  }
  (void)!::write(wake_fds_[1], &kWakeDeliver, 1);
}

// On the guard's thread only, so the launches keep their order.
void InstanceGuard::deliver() {
  std::function<void(SecondLaunch)> on_launch;
  std::deque<SecondLaunch> launches;
  {
    // Without a handler the launches stay queued. Handler and queue are taken out under the lock
    // but run without it, so a handler may call serve without a deadlock.
    std::lock_guard lock(mutex_);
    if (!on_launch_) return;
    on_launch = on_launch_;
    launches.swap(waiting_);
  }
  for (SecondLaunch& launch : launches) on_launch(std::move(launch));
}

void InstanceGuard::run() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      single_instance_log().error("Stopped watching for second launches: {}", std::strerror(errno));
      return;
    }
    // The pipe is looked at before the socket, so new connections do not hold up a stop. One byte
    // is read at a time: a deliver followed by a stop is carried out in that order. Any other
    // byte, or a failed read, ends the thread.
    if (fds[1].revents != 0) {
      char wake = 0;
      if (::read(wake_fds_[0], &wake, 1) == 1 && wake == kWakeDeliver) {
        deliver();
        continue;
      }
      return;
    }
    UniqueFd connection(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) continue;
    Result<SecondLaunch> launch = read_launch(connection.get());
    if (!launch.ok()) {
      single_instance_log().warn("Ignored a second launch: {}", launch.error());
      continue;
    }
    (void)write_all(connection.get(), "ok");
    {
      // The other process has been answered already, so it does not wait for on_launch, which
      // deliver runs on this thread.
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(*launch));
    }
    deliver();
  }
}

Result<InstanceClaim> claim_single_instance(const fs::path& dir, const SecondLaunch& launch) {
  std::error_code error;
  fs::create_directories(dir, error);
  ::chmod(dir.c_str(), S_IRWXU);
  fs::path lock_path = dir / kLockName;
  fs::path socket_path = instance_socket(dir);
  Result<sockaddr_un> address = socket_address(socket_path);
  if (!address.ok()) return make_error(address.error());

  // The first launch may hold the lock but not listen yet, or be on its way
  // out: try both sides for a while.
  auto deadline = std::chrono::steady_clock::now() + kClaimTimeout;
  while (true) {
    // A flock lock belongs to this open file. A round that fails to get it closes the descriptor
    // when the loop body ends; the winner passes it to the guard, which keeps the lock until it is
    // destroyed.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return system_error(fmt::format("cannot open {}", lock_path.native()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socket_path.c_str());  // left by a process that ended without cleaning up
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (listener.get() < 0) return system_error("socket");
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
              0 ||
          ::listen(listener.get(), 16) != 0) {
        return system_error(fmt::format("cannot listen on {}", socket_path.native()));
      }
      int wake[2];
      if (::pipe2(wake, O_CLOEXEC) != 0) return system_error("pipe");
      Result<std::unique_ptr<InstanceGuard>> guard =
          InstanceGuard::start(lock.release(), listener.release(), wake[0], wake[1], socket_path);
      if (!guard.ok()) return make_error(guard.error());
      return InstanceClaim(std::move(*guard));
    }
    if (errno != EWOULDBLOCK)
      return system_error(fmt::format("cannot lock {}", lock_path.native()));
    Result<bool> told = tell_instance(socket_path, launch);
    if (!told.ok()) return make_error(told.error());
    if (*told) return InstanceClaim(AnotherInstanceRuns{});
    // Tested only after a failed round, so at least one full try is made. With 50 ms between
    // rounds, five seconds allow about 100 of them.
    if (std::chrono::steady_clock::now() > deadline) {
      return make_error("another instance holds the lock but does not answer");
    }
    ::usleep(50'000);
  }
}

}  // namespace dravik
