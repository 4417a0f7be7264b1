// The cost of one state update with a large history, ours beside a naive
// baseline (plain deep copies, the whole documents diffed by nlohmann), both
// measured in the same run:
//   B1  time the state lock is held by an update that flips a flag (p99)
//   B2  100 updates per second for 10 s, each appending 4 characters to the
//       live conversation: patch order, largest patch, p99 update-to-patch
//       latency, largest notifier backlog
//   B3  patch size when one history entry is added at the front or the back
//   B4  time from the last update until the file on disk holds the final state, and the bytes
//       the saves wrote for the burst in files' worth (one save written once: 1)
//   B5  the history operations on a large history: adding an entry, setting a
//       title and deleting one entry: p99 update time and patch size
//   B6  the memory a saved history holds beside its text in the file
// Each figure prints one line: ours, the baseline's and their ratio (B6: the file's size).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "history/history_entries.h"
#include "state/app_state_json.h"
#include "state/state.h"
#include "state/state_diff.h"
#include "state/state_persistence.h"
#include "state/state_samples.h"
#include "state/state_subscription.h"
#include "state/store.h"
#include "support/store_support.h"

namespace dravik {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

void report(benchmark::State& state, const char* figure, int history, const char* what, double ours,
            double baseline, const char* unit) {
  const double ratio = ours > 0 ? baseline / ours : 0;
  std::printf("%s H=%d %s: ours %.3f %s, baseline %.3f %s, baseline/ours %.1fx\n", figure, history,
              what, ours, unit, baseline, unit, ratio);
  std::fflush(stdout);
  state.counters["ours"] = ours;
  state.counters["baseline"] = baseline;
  state.counters["ratio"] = ratio;
}

// Our store works on the process's state; the data folder is a temporary one.
void prepare_state(int history) {
  static bool ready = false;
  if (!ready) {
    static char folder[] = "/tmp/dravik-bench-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    ::setenv("XDG_DATA_HOME", folder, 1);
    static testing::NoWindowShell shell;
    set_state_app_handle(shell);
    ready = true;
  }
  update_state([history](AppStateContext& s) {
    s.history_context.history.clear();
    for (int i = 0; i < history; ++i)
      s.history_context.history.push_back(samples::history_entry(i));
    s.conversation_context.conversation = {samples::text_message("assistant", "")};
  });
  if (!flush_state_to_store()) std::abort();
  // Measure from an idle notifier: the patch of the rebuild above comes first.
  static int preparations = 0;
  auto [subscription, copy] = subscribe_state();
  update_state(
      [](AppStateContext& s) { s.input_device = "prepared " + std::to_string(++preparations); });
  if (!subscription->next()) std::abort();
}

// A copy that shares nothing with its source, as plain structs would copy.
AppStateContext deep_copy(const AppStateContext& state) {
  AppStateContext copy = state;
  std::vector<History> entries;
  entries.reserve(state.history_context.history.size());
  for (const auto& entry : state.history_context.history) {
    History h = entry;
    h.conversation = SharedList<ConversationMessage>(
        std::vector<ConversationMessage>(entry.conversation.begin(), entry.conversation.end()));
    entries.push_back(std::move(h));
  }
  copy.history_context.history = SharedList<History>(std::move(entries));
  copy.conversation_context.conversation = SharedList<ConversationMessage>(
      std::vector<ConversationMessage>(state.conversation_context.conversation.begin(),
                                       state.conversation_context.conversation.end()));
  return copy;
}

// The update routine as the plain reading of it: two deep copies under the
// lock, then a notifier that diffs the whole JSON documents.
class Baseline {
 public:
  explicit Baseline(const AppStateContext& state) : context_(deep_copy(state)) {
    worker_ = std::thread([this] { run(); });
  }
  ~Baseline() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    worker_.join();
  }

  // Returns how long the lock was held.
  template <class F>
  Clock::duration update(F change) {
    std::lock_guard lock(state_mutex_);
    const auto start = Clock::now();
    auto before = std::make_shared<AppStateContext>(deep_copy(context_));
    change(context_);
    auto after = std::make_shared<AppStateContext>(deep_copy(context_));
    const auto held = Clock::now() - start;
    {
      std::lock_guard queue(mutex_);
      jobs_.push_back({std::move(before), std::move(after), start});
    }
    ready_.notify_one();
    return held;
  }

  // Patches sent: their time from the update and their size.
  struct Sent {
    Clock::duration latency;
    std::size_t bytes;
  };
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t backlog() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }
  void drop_backlog() {
    std::lock_guard lock(mutex_);
    jobs_.clear();
  }

 private:
  struct Job {
    std::shared_ptr<AppStateContext> before, after;
    Clock::time_point updated;
  };
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      auto patch = nlohmann::json::diff(*json::to_value(*job.before), *json::to_value(*job.after));
      const std::size_t bytes = patch.dump().size();
      lock.lock();
      sent_.push_back({Clock::now() - job.updated, bytes});
    }
  }

  std::mutex state_mutex_;
  AppStateContext context_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<Sent> sent_;
  bool stop_ = false;
  std::thread worker_;
};

void append_chunk(AppStateContext& s, int i) {
  auto& message =
      std::get<ConversationTextMessage>(s.conversation_context.conversation.mutate_back());
  std::get<llm::ChatCompletionMessageContentText>(message.content.back()).text +=
      std::to_string(1000 + i % 9000);
}

void BM_B1_LockHeld(benchmark::State& state) {
  const int history = static_cast<int>(state.range(0));
  prepare_state(history);
  std::vector<double> ours, baseline;
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      const auto start = Clock::now();
      update_state([](AppStateContext& s) {
        s.permissions_context.microphone = !s.permissions_context.microphone;
      });
      ours.push_back(ms(Clock::now() - start));
    }
    Baseline naive(get_state());
    for (int i = 0; i < (history > 1000 ? 20 : 100); ++i) {
      baseline.push_back(ms(naive.update([](AppStateContext& s) {
        s.permissions_context.microphone = !s.permissions_context.microphone;
      })));
      naive.drop_backlog();
    }
  }
  report(state, "B1", history, "p99 lock held per update", percentile(ours, 0.99),
         percentile(baseline, 0.99), "ms");
}

void BM_B2_StreamedChunks(benchmark::State& state) {
  const int history = static_cast<int>(state.range(0));
  prepare_state(history);
  constexpr int kUpdates = 1000;  // 100 per second for 10 s
  for (auto _ : state) {
    // Ours: one subscriber takes the patches as they come.
    auto [subscription, copy] = subscribe_state();
    std::vector<Clock::time_point> updated(kUpdates);
    std::vector<double> latency;
    std::size_t largest = 0;
    std::atomic<int> received = 0;
    bool in_order = true;
    std::thread reader([&, sub = subscription.get()] {
      for (int i = 0; i < kUpdates; ++i) {
        auto message = sub->next();
        if (!message) return;
        const auto now = Clock::now();
        auto& patch = std::get<app_state_message::Patch>(*message);
        largest = std::max(largest, patch_to_value(patch.operations).dump().size());
        in_order = in_order && std::any_of(patch.operations.begin(), patch.operations.end(),
                                           [&](const PatchOperation& op) {
                                             return op.path == "/input_device" &&
                                                    op.value == std::to_string(i);
                                           });
        latency.push_back(ms(now - updated[i]));
        received = i + 1;
      }
    });
    std::size_t backlog = 0;
    auto next = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
      std::this_thread::sleep_until(next);
      next += 10ms;
      updated[i] = Clock::now();
      update_state([i](AppStateContext& s) {
        append_chunk(s, i);
        s.input_device = std::to_string(i);
      });
      backlog = std::max<std::size_t>(backlog, static_cast<std::size_t>(i + 1 - received));
    }
    reader.join();
    const std::size_t message_text =
        4 +
        std::get<llm::ChatCompletionMessageContentText>(
            std::get<ConversationTextMessage>(get_state().conversation_context.conversation.back())
                .content.back())
            .text.size();

    // The baseline for the same 10 s, then whatever is still queued is dropped.
    // An update that holds the lock longer than 10 ms falls behind the
    // schedule; posting stops at the end of the 10 s either way.
    Baseline naive(get_state());
    std::size_t baseline_backlog = 0;
    int posted = 0;
    const auto began = Clock::now();
    next = began;
    for (int i = 0; i < kUpdates && Clock::now() - began < 10s; ++i) {
      std::this_thread::sleep_until(next);
      next += 10ms;
      naive.update([i](AppStateContext& s) { append_chunk(s, i); });
      ++posted;
      baseline_backlog = std::max(baseline_backlog, naive.backlog());
    }
    auto sent = naive.sent();
    const std::size_t undelivered = kUpdates - sent.size();
    naive.drop_backlog();
    std::vector<double> baseline_latency;
    std::size_t baseline_largest = 0;
    for (const auto& s : sent) {
      baseline_latency.push_back(ms(s.latency));
      baseline_largest = std::max(baseline_largest, s.bytes);
    }
    std::printf(
        "B2 H=%d patches in order: ours %s; message text %zu bytes; baseline posted %d and "
        "sent %zu of %d updates within the 10 s\n",
        history, in_order ? "yes" : "NO", message_text, posted, sent.size(), kUpdates);
    report(state, "B2", history, "largest patch", static_cast<double>(largest),
           static_cast<double>(baseline_largest), "bytes");
    report(state, "B2", history, "p99 update-to-patch", percentile(latency, 0.99),
           percentile(baseline_latency, 0.99), "ms");
    report(state, "B2", history, "largest notifier backlog", static_cast<double>(backlog),
           static_cast<double>(std::max(baseline_backlog, undelivered)), "updates");
  }
}

void BM_B3_AddHistoryEntry(benchmark::State& state) {
  const int history = static_cast<int>(state.range(0));
  prepare_state(history);
  for (auto _ : state) {
    const AppStateContext before = get_state();
    const History entry = samples::history_entry(history + 1);
    const std::size_t entry_size = json::to_value(entry)->dump().size();
    for (bool front : {true, false}) {
      AppStateContext after = before;
      auto& list = after.history_context.history;
      list.insert(front ? list.begin() : list.end(), entry);
      const auto start = Clock::now();
      const auto ours = patch_to_value(*diff_states(before, after)).dump().size();
      const double ours_ms = ms(Clock::now() - start);
      const AppStateContext plain_before = deep_copy(before), plain_after = deep_copy(after);
      const auto baseline_start = Clock::now();
      const auto baseline =
          nlohmann::json::diff(*json::to_value(plain_before), *json::to_value(plain_after))
              .dump()
              .size();
      const double baseline_ms = ms(Clock::now() - baseline_start);
      std::printf("B3 H=%d entry JSON %zu bytes\n", history, entry_size);
      report(state, "B3", history,
             front ? "patch for an entry at the front" : "patch for an entry at the back",
             static_cast<double>(ours), static_cast<double>(baseline), "bytes");
      report(state, "B3", history,
             front ? "diff time, entry at the front" : "diff time, entry at the back", ours_ms,
             baseline_ms, "ms");
    }
  }
}

// The settings come before the history in the file: its head says whether a save holds the
// last update, without reading (and so competing with the saves for) the whole history.
constexpr std::size_t kHeadBeforeHistory = 64 * 1024;

std::string read_head(const std::filesystem::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string head(size, '\0');
  in.read(head.data(), static_cast<std::streamsize>(size));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// The file as a rename left it: a save replaces the file, so a new inode or time says a new
// save is there to read.
struct FileStamp {
  ino_t inode = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

// The bytes this process has handed to write() so far.
long long bytes_written() {
  std::ifstream in("/proc/self/io");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("wchar:")) return std::stoll(line.substr(6));
  }
  return 0;
}

void BM_B4_FileFollows(benchmark::State& state) {
  const int history = static_cast<int>(state.range(0));
  prepare_state(history);
  const auto path = app_data_folder().value() / "app_state.json";
  for (auto _ : state) {
    // A marker of this size's own: a file left by another size never matches it.
    const std::string marker = "burst H=" + std::to_string(history) + " ";
    const long long written_before = bytes_written();
    for (int i = 0; i < 20; ++i) {
      update_state([&, i](AppStateContext& s) { s.input_device = marker + std::to_string(i); });
    }
    const auto last = Clock::now();
    const std::string expected = "\"input_device\":\"" + marker + "19\"";
    double ours = -1;
    FileStamp seen = stamp_of(path);
    bool first = true;
    while (ms(Clock::now() - last) < 30000) {
      // Read only a file that a save has replaced since the last look, so the checks do not
      // compete with the saves they wait for.
      const FileStamp now = stamp_of(path);
      if (first || !(now == seen)) {
        seen = now;
        first = false;
        if (read_head(path, expected.size() + kHeadBeforeHistory).find(expected) !=
            std::string::npos) {
          ours = ms(Clock::now() - last);
          break;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    // A save still under way when the file became current ends within this.
    std::this_thread::sleep_for(3s);
    const double files_written = static_cast<double>(bytes_written() - written_before) /
                                 static_cast<double>(std::filesystem::file_size(path));
    // The plain save: a deep copy, the whole value built as a tree, dumped and written.
    const auto start = Clock::now();
    const AppStateContext copy = deep_copy(get_state());
    auto value = app_state_context_dump_to_json(*to_state_dump(copy));
    const std::string text = nlohmann::json({{"app_state", *value}}).dump();
    if (!write_file_atomically(path.parent_path() / "baseline.json", text)) std::abort();
    const double baseline = ms(Clock::now() - start);
    const std::string when =
        ours >= 0 ? std::to_string(static_cast<long>(ours)) + " ms" : "NEVER (30 s)";
    std::printf(
        "B4 H=%d file %zu bytes; current %s after the last update; the burst's saves wrote %.2f "
        "files' worth\n",
        history, text.size(), when.c_str(), files_written);
    report(state, "B4", history, "last update to file current (baseline: one plain save)", ours,
           baseline, "ms");
  }
}

// The largest patch that `subscription` received until the marker update.
std::size_t patch_bytes_until_marker(StateSubscription& subscription, const std::string& marker) {
  std::size_t bytes = 0;
  while (auto message = subscription.next()) {
    auto& patch = std::get<app_state_message::Patch>(*message);
    for (const auto& op : patch.operations) {
      if (op.path == "/input_device" && op.value == marker) return bytes;
    }
    bytes = std::max(bytes, patch_to_value(patch.operations).dump().size());
  }
  return bytes;
}

void BM_B5_HistoryOperations(benchmark::State& state) {
  const int history = static_cast<int>(state.range(0));
  constexpr int kRounds = 200;
  for (auto _ : state) {
    struct Operation {
      const char* what;
      std::function<void(int)> ours;
      std::function<void(AppStateContext&, int)> baseline;
    };
    auto add = [history](AppStateContext& s, int i) {
      s.history_context.history.push_back(samples::history_entry(history + i));
      s.history_context.current_history_id = s.history_context.history.back().id;
    };
    auto title = [history](AppStateContext& s, int i) {
      s.history_context.history.mutate(static_cast<std::size_t>(history / 2)).title =
          "Title " + std::to_string(i);
    };
    auto remove = [](AppStateContext& s, int) {
      s.history_context.history.erase(s.history_context.history.begin() + 10);
    };
    const std::vector<Operation> operations = {
        {"add an entry", [&](int i) { update_state([&](AppStateContext& s) { add(s, i); }); }, add},
        {"set a title",
         [&](int i) {
           history::set_history_title(
               "Title " + std::to_string(i),
               get_state().history_context.history[static_cast<std::size_t>(history / 2)].id);
         },
         title},
        {"delete one entry",
         [&](int) { (void)history::delete_history(get_state().history_context.history[10].id); },
         remove},
    };
    for (const auto& operation : operations) {
      prepare_state(history);
      auto [subscription, copy] = subscribe_state();
      std::vector<double> ours;
      for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        operation.ours(i);
        ours.push_back(ms(Clock::now() - start));
      }
      const std::string marker = "b5 H=" + std::to_string(history) + " " + operation.what;
      update_state([&](AppStateContext& s) { s.input_device = marker; });
      const std::size_t bytes = patch_bytes_until_marker(*subscription, marker);
      subscription->close();

      Baseline naive(get_state());
      std::vector<double> baseline;
      for (int i = 0; i < 20; ++i) {
        baseline.push_back(ms(naive.update([&](AppStateContext& s) { operation.baseline(s, i); })));
        naive.drop_backlog();
      }
      const std::string what = std::string("p99 update, ") + operation.what;
      report(state, "B5", history, what.c_str(), percentile(ours, 0.99), percentile(baseline, 0.99),
             "ms");
      std::printf("B5 H=%d largest patch, %s: ours %zu bytes\n", history, operation.what, bytes);
    }
  }
}

// This process's private memory in kB: what it holds that no other process shares.
long private_kb() {
  std::ifstream in("/proc/self/smaps_rollup");
  long kb = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
      kb += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return kb;
}

// What a long history costs in memory once it is saved, beside the size of its text in the file:
// the state with no history, then with it, each after a save, with the allocator's free pages
// given back so that only what is held counts.
void BM_B6_HistoryMemory(benchmark::State& state) {
  const int history = static_cast<int>(state.range(0));
  for (auto _ : state) {
    prepare_state(0);
    const auto path = app_data_folder().value() / "app_state.json";
    ::malloc_trim(0);
    const long before = private_kb();
    const auto empty_file = std::filesystem::file_size(path);
    prepare_state(history);
    ::malloc_trim(0);
    const long after = private_kb();
    const double memory_mb = (after - before) / 1024.0;
    const double file_mb =
        static_cast<double>(std::filesystem::file_size(path) - empty_file) / (1024.0 * 1024.0);
    const double ratio = memory_mb / file_mb;
    std::printf(
        "B6 H=%d history in memory %.1f MB, its text in the file %.1f MB: memory/file "
        "%.2f (goal at most 1.3)\n",
        history, memory_mb, file_mb, ratio);
    // The entries alone, built outside the state: what no save has added to.
    prepare_state(0);
    ::malloc_trim(0);
    const long bare_before = private_kb();
    {
      std::vector<History> entries;
      entries.reserve(static_cast<std::size_t>(history));
      for (int i = 0; i < history; ++i) entries.push_back(samples::history_entry(i));
      const SharedList<History> list(std::move(entries));
      ::malloc_trim(0);  // the vector the entries were built in is gone, as in the state
      const double entries_mb = (private_kb() - bare_before) / 1024.0;
      std::printf("B6 H=%d of which the entries themselves %.1f MB: entries/file %.2f\n", history,
                  entries_mb, entries_mb / file_mb);
    }
    std::fflush(stdout);
    state.counters["memory_mb"] = memory_mb;
    state.counters["file_mb"] = file_mb;
    state.counters["ratio"] = ratio;
  }
  prepare_state(0);
}

BENCHMARK(BM_B1_LockHeld)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B2_StreamedChunks)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B3_AddHistoryEntry)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B4_FileFollows)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B5_HistoryOperations)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B6_HistoryMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dravik

BENCHMARK_MAIN();
