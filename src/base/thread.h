#pragma once

// The one way to start a thread. std::thread's constructor throws std::system_error when the
// system refuses a thread; here the refusal is an error that the caller reports the way its
// feature reports errors, and no exception leaves the call.

#include <system_error>
#include <thread>
#include <utility>

#include "base/result.h"

namespace dravik {

// Starts `body(args...)` on a new thread, which the caller joins or detaches; `Thread` may be
// std::jthread for a body that takes a stop token. The error is the system's reason.
template <class Thread = std::thread, class F, class... Args>
Result<Thread> launch_thread(F&& body, Args&&... args) {
  try {
    return Thread(std::forward<F>(body), std::forward<Args>(args)...);
  } catch (const std::system_error& error) {
    return make_error(error.what());
  }
}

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
