#pragma once

// The one application state, behind one lock. Every part reads it with
// get_state and changes it only with update_state, which hands a before and
// an after copy to the notifier (state patches for the pages) and asks for a
// throttled save.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "state/app_state.h"

namespace dravik {

namespace platform {
class Shell;
}

AppStateContext get_state();

// Runs `change` on the live state under the lock and returns its result.
// `change` must not call get_state, update_state or subscribe_state.
void update_state_void(const std::function<void(AppStateContext&)>& change);

template <class F>
auto update_state(F&& change) -> std::invoke_result_t<F, AppStateContext&> {
  using R = std::invoke_result_t<F, AppStateContext&>;
  if constexpr (std::is_void_v<R>) {
    update_state_void([&](AppStateContext& state) { change(state); });
  } else {
    std::optional<R> result;
    update_state_void([&](AppStateContext& state) { result.emplace(change(state)); });
    return std::move(*result);
  }
}

void set_state_app_handle(platform::Shell& shell);

// Loads the saved state from "app_state.json" with its migrations; called
// once at start-up, after set_state_app_handle. A store or a saved value that
// cannot be read fails with a message naming the file, and the file is then
// never written by this process.
Status load_app_state();

// Writes the latest state to the store file and waits until it is on disk;
// for the exit handlers. Later updates are still saved as usual.
Status flush_state_to_store();

// Ends the threads behind the state: the notifier after the patches queued,
// the saver after writing the pending copy; waits for each; then writes what
// the store files failed to write. For the exit, after the processor
// has stopped; later updates are kept in memory only.
void stop_state_workers();

// When the save of a copy taken at `now` is due. The first update after start
// and every update less than 100 ms after the last save are saved by one
// trailing save 100 ms after the last save (or after the first update), so
// the latest state always reaches the store; an update 100 ms or more after
// the last save is saved at once.
class SaveThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  Clock::time_point save_due(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_save_;
  std::optional<Clock::time_point> trailing_save_;
};

}  // namespace dravik
