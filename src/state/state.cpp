#include "state/state.h"
#include "base/thread.h"
#include "state/state_subscription.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "log/modules.h"
#include "state/credential_retry.h"
#include "state/state_diff.h"
#include "state/state_persistence.h"
#include "state/store.h"

namespace dravik {
namespace {

using Clock = std::chrono::steady_clock;
using Snapshot = std::shared_ptr<const AppStateContext>;

// Empty without a data folder: then no store opens either.
std::filesystem::path state_store_path() {
  Result<std::filesystem::path> folder = app_data_folder();
  return folder.ok() ? *folder / kStateStoreFile : std::filesystem::path();
}

// One subscription's queue; the state's list drops it once it is closed or
// its page is gone.
struct SubscriptionChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<AppStateMessage> queue;
  bool closed = false;
  std::function<bool()> page_open;  // set once, before the channel is shared

  bool open() {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
    }
    return !page_open || page_open();
  }

  // Wakes a receiver waiting for a message that will never come.
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    queue.clear();
    ready.notify_all();
  }

  void send(AppStateMessage message) {
    std::lock_guard lock(mutex);
    if (closed) return;  // the page is gone: skipped silently
    queue.push_back(std::move(message));
    ready.notify_one();
  }
};

class ChannelSubscription final : public StateSubscription {
 public:
  explicit ChannelSubscription(std::shared_ptr<SubscriptionChannel> channel)
      : channel_(std::move(channel)) {}
  ~ChannelSubscription() override { close(); }

  std::optional<AppStateMessage> next() override {
    std::unique_lock lock(channel_->mutex);
    channel_->ready.wait(lock, [&] { return !channel_->queue.empty() || channel_->closed; });
    if (channel_->queue.empty()) return std::nullopt;
    AppStateMessage message = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return message;
  }

  void close() override { channel_->close(); }

 private:
  std::shared_ptr<SubscriptionChannel> channel_;
};

// Computes and sends the patches, one update after the other, off the state lock.
class Notifier {
 public:
  void push(Snapshot before, Snapshot after,
            std::vector<std::shared_ptr<SubscriptionChannel>> subscribers) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the exit: no page is left to tell
    jobs_.push_back(Job{std::move(before), std::move(after), std::move(subscribers)});
    if (!thread_.joinable()) {
      state_log();  // the logger exists before the thread that uses it
      // Without its thread the jobs wait for the next update, which tries again.
      Result<std::thread> started = launch_thread([this] { run(); });
      if (started) {
        thread_ = std::move(*started);
      } else {
        state_log().error("Cannot start the state notifier: {}", started.error());
      }
    }
    ready_.notify_one();
  }

  // Sends what is queued, then ends the thread and waits for it.
  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ready_.notify_all();
      thread.swap(thread_);
    }
    if (thread.joinable()) thread.join();
  }

 private:
  struct Job {
    Snapshot before;
    Snapshot after;
    std::vector<std::shared_ptr<SubscriptionChannel>> subscribers;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      broadcast_state_patch(job);
      job = Job{};  // the copies are released off the lock
      lock.lock();
    }
  }

  static void broadcast_state_patch(const Job& job) {
    if (std::none_of(job.subscribers.begin(), job.subscribers.end(),
                     [](const auto& subscriber) { return subscriber->open(); })) {
      return;  // nobody left to send to
    }
    auto patch = diff_states(*job.before, *job.after);
    if (!patch) {
      // Without this update's patch no later one applies to what the pages
      // hold: they take the whole state instead.
      state_log().error("Failed to compute the state patch, sending the full state: {}",
                        patch.error());
      for (const auto& subscriber : job.subscribers) {
        subscriber->send(app_state_message::FullState{*job.after});
      }
      return;
    }
    if (patch->empty()) return;
    for (const auto& subscriber : job.subscribers) {
      subscriber->send(app_state_message::Patch{*patch});
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// Writes the copies it is given in order; a copy not yet written is replaced
// by a newer one, since each save writes the whole state. A save that fails is
// tried again, later and later, until one succeeds.
class Saver {
 public:
  // The ticket that wait() takes. `at_once`: written as soon as the thread is free, even
  // while a failed save waits for its retry (a flush).
  std::uint64_t submit(Snapshot copy, Clock::time_point due, bool at_once = false) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(copy);
    due_ = at_once ? due : std::max(due, retry_at_);
    ++submitted_;
    if (!thread_.joinable() && !stopping_) {
      state_log();  // the logger exists before the thread that uses it
      // Without its thread the copy waits for the next update, which tries again.
      Result<std::thread> started = launch_thread([this] { run(); });
      if (started) {
        thread_ = std::move(*started);
      } else {
        state_log().error("Cannot start the state saver: {}", started.error());
      }
    }
    ready_.notify_all();
    return submitted_;
  }

  // Writes the pending copy at once, then ends the thread and waits for it.
  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (!thread_.joinable()) finished_ = true;
      ready_.notify_all();
      thread.swap(thread_);
    }
    if (thread.joinable()) thread.join();
  }

  // Waits until the copy of `ticket`, or a newer one, was handed to the store.
  Status wait(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return written_ >= ticket || finished_; });
    if (written_ < ticket) return make_error("The state is not saved: saving has ended");
    return last_result_;
  }

  // The file at `path` is never written: it held something that could not be read.
  void refuse(std::filesystem::path path, std::string reason) {
    std::lock_guard lock(mutex_);
    refused_[std::move(path)] = std::move(reason);
  }

 private:
  static constexpr std::chrono::seconds kFirstRetry{1};
  static constexpr std::chrono::seconds kLongestRetry{30};

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return pending_ != nullptr || stopping_; });
      if (pending_ == nullptr) {
        finished_ = true;
        done_.notify_all();
        return;
      }
      while (!stopping_ && Clock::now() < due_) ready_.wait_until(lock, due_);
      Snapshot copy = std::move(pending_);
      pending_ = nullptr;
      const std::uint64_t ticket = submitted_;
      const auto path = state_store_path();
      auto refused = refused_.find(path);
      const bool refused_file = refused != refused_.end();
      Status result = refused_file
                          ? Status(make_error("The store file is not written: " + refused->second))
                          : Status(Ok{});
      lock.unlock();
      bool given_up = false;
      if (!refused_file) {
        Result<bool> saved = write_state_to_store(*copy);
        result = saved ? Status(Ok{}) : Status(make_error(saved.error()));
        // A write given up for the newer copy behind it is neither a success nor a failure:
        // whoever waits for this copy waits for that one.
        given_up = saved && !*saved;
      } else {
        state_log().error("{}", result.error());
      }
      lock.lock();
      if (given_up) continue;
      written_ = ticket;
      last_result_ = result;
      done_.notify_all();
      const bool failed = !refused_file && !result;
      if (failed && !stopping_) {
        // Tried again however long nothing changes: the change is in memory only until then.
        retry_at_ = Clock::now() + retry_delay_;
        retry_delay_ = std::min(retry_delay_ * 2, std::chrono::milliseconds(kLongestRetry));
        if (pending_ == nullptr) pending_ = std::move(copy);
        due_ = std::max(due_, retry_at_);
      } else if (!failed) {
        retry_at_ = {};
        retry_delay_ = kFirstRetry;
      }
      copy.reset();
      if (refused_file) continue;
      // Told off the lock: the update that carries the error submits a copy.
      lock.unlock();
      tell_the_user(result);
      lock.lock();
    }
  }

  // A save that fails (a full disk, a folder made read-only) is told once, in the state's
  // errors and in the log, for the whole run of failed saves and their retries; the error goes
  // once a save succeeds. Runs on the saver's thread without its lock.
  void tell_the_user(const Status& result) {
    if (result) {
      if (told_error_id_.empty()) return;
      state_log().info("The state is saved again");
      update_state([&](AppStateContext& state) {
        std::erase_if(state.errors,
                      [&](const AppError& error) { return error.id == told_error_id_; });
      });
      told_error_id_.clear();
      return;
    }
    if (!told_error_id_.empty()) return;
    state_log().error("{}; tried again until a save succeeds", result.error());
    AppError error = new_app_error("Your settings and history cannot be saved: " + result.error());
    told_error_id_ = error.id;
    update_state([&](AppStateContext& state) { state.errors.push_back(std::move(error)); });
  }

  // False when the file's write was given up for a newer copy waiting behind it.
  Result<bool> write_state_to_store(const AppStateContext& copy) {
    auto dump = to_state_dump(copy);
    if (!dump) return make_error(dump.error());
    auto store = open_store(kStateStoreFile);
    if (!store) return make_error("Failed to get store: " + store.error());
    // The throttle spaces the saves, and is the one delay: the text goes into the file as it is
    // made, never held whole. A write of a large state that a newer copy overtakes gives up for
    // it, once in a row, so that the file follows a burst of changes with one write instead of
    // two and a steady stream of changes still reaches it.
    // Asked between blocks of the write, under the store's write lock, which the saver's lock
    // follows (nothing holding the saver's lock waits for the store).
    const bool may_give_up = !gave_up_;
    Result<bool> written = (*store)->write_value(
        std::string(kStateStoreKey),
        [&](std::string& out) -> Status {
          Status appended = append_app_state_context_dump_text(out, *dump);
          if (!appended) return make_error("Failed to write the state: " + appended.error());
          return appended;
        },
        [this, may_give_up] {
          if (!may_give_up) return true;
          std::lock_guard lock(mutex_);
          return pending_ == nullptr;
        });
    gave_up_ = written && !*written;
    return written;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  Snapshot pending_;
  Clock::time_point due_{};
  Clock::time_point retry_at_{};  // a failed save's next try; none after a success
  std::chrono::milliseconds retry_delay_ = kFirstRetry;
  std::uint64_t submitted_ = 0;
  std::uint64_t written_ = 0;
  Status last_result_ = Ok{};
  std::map<std::filesystem::path, std::string> refused_;
  bool stopping_ = false;
  bool finished_ = false;      // the thread has ended: wait() no longer blocks
  std::string told_error_id_;  // the error that tells of failed saves; the saver's thread's own
  bool gave_up_ = false;       // the last write was given up; the saver's thread's own
  std::thread thread_;
};

// Lock order: the listener list, then this lock; the notifier's and the
// saver's own locks are taken under it, never the other way round.
struct GlobalAppState {
  std::mutex mutex;
  bool poisoned = false;  // a change failed half-way: the state is not to be trusted
  AppStateContext context = default_app_state_context();
  // The after copy of the last update, which is the next update's before
  // copy; reset whenever the context changes outside an update (the load).
  Snapshot last_copy;
  platform::Shell* app_handle = nullptr;
  std::vector<std::shared_ptr<SubscriptionChannel>> subscribers;
  SaveThrottle throttle;
  Notifier notifier;
  Saver saver;
};

// Lives for the process: the worker threads may run at exit.
GlobalAppState& global() {
  static auto* state = new GlobalAppState();
  return *state;
}

std::unique_lock<std::mutex> lock_state() {
  std::unique_lock lock(global().mutex);
  if (global().poisoned) fatal_error(state_log(), "Failed to lock app state");
  return lock;
}

// Every page reload subscribes anew: the channels of pages that are gone
// would otherwise cost every later update.
void drop_closed_subscribers(GlobalAppState& state) {
  std::erase_if(state.subscribers, [](const std::shared_ptr<SubscriptionChannel>& channel) {
    if (channel->open()) return false;
    channel->close();
    return true;
  });
}

Snapshot current_copy(GlobalAppState& state) {
  if (!state.last_copy) state.last_copy = std::make_shared<const AppStateContext>(state.context);
  return state.last_copy;
}

}  // namespace

SaveThrottle::Clock::time_point SaveThrottle::save_due(Clock::time_point now) {
  if (trailing_save_ && now >= *trailing_save_) {
    last_save_ = trailing_save_;  // that save has been made by now
    trailing_save_.reset();
  }
  if (trailing_save_) return *trailing_save_;
  if (!last_save_) {
    last_save_ = now;
    trailing_save_ = now + kInterval;
    return *trailing_save_;
  }
  if (now - *last_save_ >= kInterval) {
    last_save_ = now;
    return now;
  }
  trailing_save_ = *last_save_ + kInterval;
  return *trailing_save_;
}

AppStateContext get_state() {
  auto lock = lock_state();
  return global().context;
}

void update_state_void(const std::function<void(AppStateContext&)>& change) {
  auto lock = lock_state();
  GlobalAppState& state = global();
  Snapshot before = current_copy(state);
  try {
    change(state.context);
  } catch (...) {
    state.poisoned = true;
    throw;
  }
  state.last_copy = std::make_shared<const AppStateContext>(state.context);
  drop_closed_subscribers(state);
  state.notifier.push(std::move(before), state.last_copy, state.subscribers);
  const auto due = state.throttle.save_due(Clock::now());
  if (!state.app_handle) fatal_error(state_log(), "Failed to get app handle");
  state.saver.submit(state.last_copy, due);
}

std::pair<std::unique_ptr<StateSubscription>, AppStateContext> subscribe_state(
    std::function<bool()> page_open) {
  auto lock = lock_state();
  drop_closed_subscribers(global());
  auto channel = std::make_shared<SubscriptionChannel>();
  channel->page_open = std::move(page_open);
  global().subscribers.push_back(channel);
  return {std::make_unique<ChannelSubscription>(std::move(channel)), global().context};
}

std::size_t state_subscription_count() {
  auto lock = lock_state();
  drop_closed_subscribers(global());
  return global().subscribers.size();
}

void set_state_app_handle(platform::Shell& shell) {
  auto lock = lock_state();
  global().app_handle = &shell;
}

Status load_app_state() {
  GlobalAppState& state = global();
  {
    auto lock = lock_state();
    if (!state.app_handle) fatal_error(state_log(), "Failed to get app handle");
  }
  // Read, and the credential key fetched, off the state lock: a keyring on a
  // slow bus must not stall everything that reaches for the state.
  auto store = open_store(kStateStoreFile);
  if (!store) {
    state.saver.refuse(state_store_path(), store.error());
    return make_error(store.error());
  }
  auto loaded = read_state_from_store(**store);
  if (!loaded) {
    state.saver.refuse(state_store_path(), loaded.error());
    return make_error(loaded.error());
  }
  if (!*loaded) return Ok{};
  {
    auto lock = lock_state();
    state.context = std::move(**loaded);
    state.last_copy.reset();
  }
  state_log().info("App state loaded from store");
  start_credential_retry();
  return Ok{};
}

void stop_state_workers() {
  // Not under the state lock: a last save may be slow, and the key's retry takes the lock.
  stop_credential_retry();
  global().notifier.stop();
  global().saver.stop();
  flush_stores();
}

Status flush_state_to_store() {
  std::uint64_t ticket = 0;
  {
    auto lock = lock_state();
    ticket = global().saver.submit(current_copy(global()), Clock::now(), true);
  }
  Status saved = global().saver.wait(ticket);
  if (!saved) return saved;
  auto store = open_store(kStateStoreFile);
  if (!store) return make_error("Failed to get store: " + store.error());
  return (*store)->flush();
}

}  // namespace dravik
