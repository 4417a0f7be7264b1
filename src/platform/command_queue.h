#pragma once

// Commands for a thread that sleeps in poll() on its display connection: posted from any
// thread, they wake it through an eventfd that it polls beside the connection.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "base/file.h"

namespace dravik::platform {

template <class Command>
class CommandQueue {
 public:
  CommandQueue() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // False when the system gave no eventfd: nothing could wake the thread.
  bool ready() const { return wake_.valid(); }
  // For the thread's poll(), with POLLIN.
  int wake_fd() const { return wake_.get(); }

  void post(Command command) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(command));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_.get(), &one, sizeof one);
  }

  // What was posted since the last take, in order; the wake-up is consumed with it.
  std::deque<Command> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(wake_.get(), &count, sizeof count);
    std::deque<Command> taken;
    std::lock_guard lock(mutex_);
    taken.swap(commands_);
    return taken;
  }

 private:
  UniqueFd wake_;
  std::mutex mutex_;  // a leaf lock: guards `commands_` only
  std::deque<Command> commands_;
};

}  // namespace dravik::platform
