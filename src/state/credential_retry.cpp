#include "state/credential_retry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "state/state.h"
#include "state/state_persistence.h"

namespace dravik {
namespace {

constexpr std::chrono::seconds kFirstPause{1};
constexpr std::chrono::seconds kLongestPause{30};

struct Retry {
  std::mutex mutex;
  std::condition_variable stop_asked;
  bool stopping = false;
  bool running = false;  // `thread` may be joinable yet finished: then a start joins it
  std::thread thread;
};

std::function<void()>& opened_handler() {
  static auto* handler = new std::function<void()>();
  return *handler;
}

Retry& retry() {
  static auto* state = new Retry();  // lives for the process, like the state's other workers
  return *state;
}

void run() {
  Retry& worker = retry();
  std::chrono::seconds pause = kFirstPause;
  std::unique_lock lock(worker.mutex);
  while (!worker.stop_asked.wait_for(lock, pause, [&] { return worker.stopping; })) {
    lock.unlock();
    const CredentialKeyLookup lookup = retry_current_user_credential_key();
    if (const auto* key = std::get_if<CredentialKey>(&lookup)) {
      update_state([&](AppStateContext& state) { open_held_back_credentials(state, *key); });
      state_log().info("The credential key is available again; the stored credentials are open");
      lock.lock();
      // Called without the retry's lock: the handler reads the state and posts.
      std::function<void()> opened = opened_handler();
      lock.unlock();
      if (opened) opened();
      lock.lock();
      break;
    }
    pause = std::min(pause * 2, kLongestPause);
    lock.lock();
  }
  worker.running = false;
}

}  // namespace

void on_credentials_opened(std::function<void()> opened) {
  std::lock_guard lock(retry().mutex);
  opened_handler() = std::move(opened);
}

void start_credential_retry() {
  if (!credentials_held_back()) return;
  Retry& worker = retry();
  std::lock_guard lock(worker.mutex);
  if (worker.running || worker.stopping) return;
  // A retry that found the key has ended; the credentials held back anew get one of their own.
  if (worker.thread.joinable()) worker.thread.join();
  state_log();  // the logger exists before the thread that uses it
  Result<std::thread> started = launch_thread(run);
  if (!started) {
    state_log().error("Cannot start the credential key retry: {}", started.error());
    return;
  }
  worker.running = true;
  worker.thread = std::move(*started);
}

void stop_credential_retry() {
  Retry& worker = retry();
  std::thread thread;
  {
    std::lock_guard lock(worker.mutex);
    worker.stopping = true;
    worker.stop_asked.notify_all();
    thread.swap(worker.thread);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace dravik
