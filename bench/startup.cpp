// Start-up of the real `dravik` executable under Xvfb and the test PulseAudio:
// 10 runs (the first in a fresh home, the others warm), the time from exec to
// "Setup finished" with each phase's share (the app's DRAVIK_TRACE stamps),
// then the idle memory of every process of ours 10 s after the last start.
// Both are printed beside the goals (0.5 s to a working tray, 150 MB in all).

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_runner.h"
#include "platform/process_tree.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using dravik::bench::read_file;
using dravik::bench::read_trace;
using dravik::testing::BackgroundProcess;

constexpr int kRuns = 10;
constexpr double kGoalSeconds = 0.5;
constexpr double kGoalMegabytes = 150;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Proportional set size in kB from /proc/<pid>/smaps_rollup; none when unreadable.
std::optional<long> pss_kb(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return std::nullopt;
}

std::string command_name(pid_t pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

struct Run {
  double to_setup = 0;  // seconds from exec to "setup.finished"
  double to_tray = 0;   // seconds from exec to "setup.tray"
  std::map<std::string, double> phase;  // seconds from the previous stamp, by probe
};

// Starts the app, waits for its last setup stamp and returns the stamps; the
// process stays running in `app`.
std::optional<Run> start_once(const fs::path& root, const fs::path& trace, int index,
                              std::optional<BackgroundProcess>& app) {
  const std::int64_t exec_ns = monotonic_ns();
  const auto stamps = dravik::bench::start_app(
      trace, root / ("app-" + std::to_string(index) + ".out"), app, std::chrono::seconds(30));
  if (!stamps) return std::nullopt;
  Run run;
  std::int64_t previous = exec_ns;
  for (const auto& [ns, name] : *stamps) {
    run.phase[name] += (ns - previous) / 1e9;
    previous = ns;
    if (name == "setup.tray") run.to_tray = (ns - exec_ns) / 1e9;
  }
  run.to_setup = (stamps->back().first - exec_ns) / 1e9;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  if (dravik::testing::XvfbServer::shared().display().empty()) return 1;
  if (!dravik::testing::PulseServer::shared().running()) return 1;
  dravik::testing::TempHome home;
  const fs::path root = home.root();
  const fs::path trace = dravik::bench::prepare_app_environment(root);

  std::vector<Run> runs;
  std::optional<BackgroundProcess> app;
  for (int i = 0; i < kRuns; ++i) {
    std::optional<Run> run = start_once(root, trace, i, app);
    if (!run) return 1;
    runs.push_back(*run);
    std::printf("run %2d (%s home): %.3f s to a tray, %.3f s to \"Setup finished\"\n", i + 1,
                i == 0 ? "fresh" : "warm", run->to_tray, run->to_setup);
    if (i + 1 < kRuns) app.reset();  // SIGTERM, then SIGKILL: the next run starts clean
  }

  std::vector<double> setup, tray;
  std::map<std::string, std::vector<double>> phases;
  std::vector<std::string> order;
  for (const Run& run : runs) {
    setup.push_back(run.to_setup);
    tray.push_back(run.to_tray);
    for (const auto& [name, seconds] : run.phase) phases[name].push_back(seconds);
  }
  for (const auto& [ns, name] : read_trace(trace)) order.push_back(name);
  const double total = median(setup);
  std::printf("\nmedian of %d runs: %.3f s to \"Setup finished\"; phases (time since the stamp before):\n",
              kRuns, total);
  for (const std::string& name : order) {
    const double seconds = median(phases[name]);
    std::printf("  %-24s %7.3f s  %5.1f %%\n", name.c_str(), seconds, 100 * seconds / total);
  }
  const double tray_median = median(tray);
  std::printf("to a working tray: %.3f s, goal %.1f s: ratio %.2f\n", tray_median, kGoalSeconds,
              tray_median / kGoalSeconds);

  // Idle memory of the last start: the app and every process below it.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::vector<pid_t> ours{app->pid()};
  if (auto snapshot = dravik::platform::snapshot_processes(); snapshot.ok()) {
    for (const auto& entry : dravik::platform::descendants_of(*snapshot, app->pid())) {
      if (!entry.zombie) ours.push_back(entry.pid);
    }
  }
  long all_kb = 0;
  std::printf("\nidle memory 10 s after start (proportional set size):\n");
  for (pid_t pid : ours) {
    const long kb = pss_kb(pid).value_or(0);
    all_kb += kb;
    std::printf("  %7d %-20s %7.1f MB\n", pid, command_name(pid).c_str(), kb / 1024.0);
  }
  std::printf("all processes: %.1f MB, goal %.0f MB: ratio %.2f\n", all_kb / 1024.0, kGoalMegabytes,
              all_kb / 1024.0 / kGoalMegabytes);
  app.reset();
  return 0;
}
