#pragma once

// The one way to start a thread. std::thread's constructor throws std::system_error when the
// system refuses a thread; here the refusal is an error that the caller reports the way its
// feature reports errors, and no exception leaves the call.

#include <pthread.h>

#include <concepts>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.h"

namespace dravik {

struct ThreadOptions {
  std::size_t stack_bytes = 0;  // 0: the system's default
};

// Starts `body(args...)` on a new thread, which the caller joins or detaches; `Thread` may be
// std::jthread for a body that takes a stop token. The error is the system's reason.
template <class Thread = std::thread, class F, class... Args>
requires(!std::same_as<std::decay_t<F>, ThreadOptions>) Result<Thread> launch_thread(
    F&& body, Args&&... args) {
  try {
    return Thread(std::forward<F>(body), std::forward<Args>(args)...);
  } catch (const std::system_error& error) {
    return make_error(error.what());
  }
}

// A thread started with options std::thread cannot take. Joined by its destructor at the latest.
class OptionedThread {
 public:
  OptionedThread(OptionedThread&& other) noexcept
      : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}
  OptionedThread& operator=(OptionedThread&&) = delete;
  OptionedThread(const OptionedThread&) = delete;
  ~OptionedThread() { join(); }

  void join();

 private:
  friend Result<OptionedThread> launch_thread(ThreadOptions options, std::function<void()> body);
  OptionedThread() = default;

  pthread_t thread_{};
  bool joinable_ = false;
};

// Starts `body` on a new thread as `options` ask.
Result<OptionedThread> launch_thread(ThreadOptions options, std::function<void()> body);

// Starts `body(args...)` on a thread that nobody joins. (Result<Ok> rather than Status: the
// platform's files see this beside Xlib, whose Status is a macro.)
template <class F, class... Args>
Result<Ok> launch_detached(F&& body, Args&&... args) {
  Result<std::thread> started = launch_thread(std::forward<F>(body), std::forward<Args>(args)...);
  if (!started) return make_error(started.error());
  started->detach();
  return Ok{};
}

}  // namespace dravik
