#pragma once

// One running Dravik per user: the first launch holds an flock'ed lock file
// and listens on a Unix socket beside it in $XDG_RUNTIME_DIR; a later launch
// finds the lock taken, sends its arguments and working directory over the
// socket and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "json/result.h"

namespace dravik {

struct SecondLaunch {
  std::vector<std::string> arguments;
  std::string working_directory;
};

// Held by the running application for its whole life.
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Hands every later launch to `on_launch`, on a thread of the guard's own.
  // Launches made before this call wait in the socket's queue.
  void serve(std::function<void(SecondLaunch)> on_launch);

 private:
  int lock_fd_;
  int listen_fd_;
  int stop_fds_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread thread_;
};

// This process is a second launch; the running one has been told.
struct AnotherInstanceRuns {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, AnotherInstanceRuns>;

// The folder of the lock file and the socket: $XDG_RUNTIME_DIR, else the
// given fallback (created with mode 0700).
std::filesystem::path instance_dir(const std::filesystem::path& fallback);

// Takes the lock in `dir`, or tells the process that holds it about this
// launch. Fails when neither works.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir,
                                            const SecondLaunch& launch);

}  // namespace dravik
