/*
 * Runs queued work on one detached thread in the order it was posted. Posting starts the thread on
 * first use and wakes it; the thread takes one item at a time and runs it to its end before the
 * next.
 */
#include "models/transcription_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"

namespace dravik::models {
namespace {

thread_local bool is_worker = false;

struct Worker {
  std::mutex mutex;  // never held while work runs
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  bool started = false;
};

// Never destroyed: the thread may still wait on it while the process exits.
Worker& worker() {
  static Worker* instance = new Worker();
  return *instance;
}

[[noreturn]] void run_worker(Worker& w) {
  is_worker = true;
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(w.mutex);
      // The condition also catches work queued before the wait began, when the notification had no
      // listener.
      w.ready.wait(lock, [&] { return !w.queue.empty(); });
      work = std::move(w.queue.front());
      w.queue.pop_front();
    }
    // Runs unlocked, so work can itself post more work without deadlock.
    work();
  }
}

}  // namespace

void post_transcription_work(std::function<void()> work) {
  Worker& w = worker();
  {
    std::lock_guard lock(w.mutex);
    w.queue.push_back(std::move(work));
    // Checked under the lock, so simultaneous first calls start one thread.
    if (!w.started) {
      if (Result<Ok> started = launch_detached(run_worker, std::ref(w)); !started) {
        fatal_error(models_log(), "Failed to start the transcription thread: " + started.error());
      }
      w.started = true;
    }
  }
  w.ready.notify_one();
}

bool on_transcription_worker() { return is_worker; }

}  // namespace dravik::models
