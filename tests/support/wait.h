#pragma once

// Waiting for what another process or thread brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace dravik::testing {

// Asks `done` every `every` until it holds, and once more when `timeout` has passed; its
// last answer.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace dravik::testing
