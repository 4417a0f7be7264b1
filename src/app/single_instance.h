#pragma once

// One running Dravik per user: the first launch holds an flock'ed lock file
// and listens on a Unix socket beside it in $XDG_RUNTIME_DIR; a later launch
// finds the lock taken, sends its arguments and working directory over the
// socket and ends. The launcher tries the socket before it starts the
// application, which claims the lock here all the same: of two first launches
// at once, one becomes the instance and the other tells it.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "app/instance_client.h"
#include "base/result.h"

namespace dravik {

// Held by the running application for its whole life. Every later launch is
// answered at once, on a thread of the guard's own, also while the start is
// still on its way: a slow first start never keeps a second launch waiting.
class InstanceGuard {
 public:
  // Takes the descriptors: the lock, the listening socket and a pipe
  // (read end, write end) that wakes the guard's thread, and starts that thread.
  static Result<std::unique_ptr<InstanceGuard>> start(int lock_fd, int listen_fd, int wake_read_fd,
                                                      int wake_write_fd,
                                                      std::filesystem::path socket_path);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Hands every launch to `on_launch`, on the guard's thread, in the order they
  // came: first those answered before this call, then each later one.
  void serve(std::function<void(SecondLaunch)> on_launch);

 private:
  InstanceGuard(int lock_fd, int listen_fd, int wake_read_fd, int wake_write_fd,
                std::filesystem::path socket_path);
  void run();
  void deliver();

  int lock_fd_;
  int listen_fd_;
  int wake_fds_[2];
  std::filesystem::path socket_path_;
  std::mutex mutex_;  // guards the two below
  std::deque<SecondLaunch> waiting_;
  std::function<void(SecondLaunch)> on_launch_;
  std::thread thread_;
};

// This process is a second launch; the running one has been told.
struct AnotherInstanceRuns {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, AnotherInstanceRuns>;

// Takes the lock in `dir`, or tells the process that holds it about this
// launch. Fails when neither works.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir,
                                            const SecondLaunch& launch);

}  // namespace dravik
