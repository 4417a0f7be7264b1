// A launch that only hands over to the running Dravik, timed from its exec to its exit: the
// shortcut trigger (`dravik --shortcut <keys> tap`, which sway's bindings and a binding of the
// person's own desktop run at every key press and release) and a second launch (the desktop's
// menu, which has the running app show its settings window), beside a bare client of the bench's
// own (bench_bare_launch: the C library alone) that connects to the same socket and sends the
// same message. The real app runs under Xvfb and the test PulseAudio in a home past onboarding;
// the trigger names keys that no shortcut has, so that the app does nothing with it. Each launch
// runs kLaunches times, in turns with the bare client's, one at a time: the median and the 99th
// percentile of the wall time and the median CPU time (user and system) of ours beside the bare
// client's, as a ratio. When the path of another build of `dravik` is given, that build runs the
// same launches against its own app.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/instance_client.h"
#include "app_runner.h"
#include "percentiles.h"
#include "platform/app_folders.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dravik::bench::Percentiles;
using dravik::bench::percentiles;

constexpr int kLaunches = 30;
const std::vector<std::string> kTrigger{"--shortcut", "CONTROL+ALT+SHIFT+F12", "tap"};

struct Samples {
  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;
};

struct Figures {
  Percentiles wall;
  double cpu_ms = 0;
};

Figures figures_of(const Samples& samples) {
  return {percentiles(samples.wall_ms), percentiles(samples.cpu_ms).p50_ms};
}

double ms(const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; }

// Runs `argv` to its end with its output dropped; false when it did not end with code 0.
bool time_one(const std::vector<std::string>& argv, Samples& samples) {
  std::vector<char*> raw;
  for (const std::string& argument : argv) raw.push_back(const_cast<char*>(argument.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  const auto end = std::chrono::steady_clock::now();
  samples.wall_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  samples.cpu_ms.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Pair {
  Figures ours;
  Figures bare;
};

// Ours and the bare client in turns, so that both meet the same load on the machine.
std::optional<Pair> run_launches(const char* what, const std::vector<std::string>& ours,
                                 const std::vector<std::string>& bare) {
  Samples ours_samples, bare_samples;
  for (int i = 0; i < kLaunches; ++i) {
    for (auto [argv, samples] :
         {std::pair{&ours, &ours_samples}, std::pair{&bare, &bare_samples}}) {
      if (!time_one(*argv, *samples)) {
        std::fprintf(stderr, "%s did not hand over: %s\n", what, argv->front().c_str());
        return std::nullopt;
      }
      // The app takes its time with what it was handed; the next launch meets a quiet app.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  Pair pair{figures_of(ours_samples), figures_of(bare_samples)};
  std::printf(
      "%-16s wall %7.2f ms (p99 %7.2f ms), CPU %7.2f ms; the bare client: wall %6.2f ms"
      " (p99 %6.2f ms), CPU %6.2f ms\n",
      what, pair.ours.wall.p50_ms, pair.ours.wall.p99_ms, pair.ours.cpu_ms, pair.bare.wall.p50_ms,
      pair.bare.wall.p99_ms, pair.bare.cpu_ms);
  return pair;
}

struct Measures {
  Pair trigger;
  Pair second_launch;
};

std::optional<Measures> measure(const std::string& executable) {
  dravik::testing::TempHome home;
  const fs::path root = home.root();
  const fs::path trace = dravik::bench::prepare_app_environment(root);
  if (!dravik::bench::write_past_onboarding_state(root / "home/.local/share/app.ovrant.dravik",
                                                  "ggml-tiny.bin")) {
    std::fprintf(stderr, "cannot write the starting state\n");
    return std::nullopt;
  }
  std::printf("\n== %s\n", executable.c_str());
  std::optional<dravik::testing::BackgroundProcess> app;
  if (!dravik::bench::start_app(trace, root / "app.out", app, std::chrono::seconds(60),
                                executable)) {
    return std::nullopt;
  }
  dravik::Result<dravik::AppFolders> folders = dravik::app_folders();
  if (!folders.ok()) return std::nullopt;
  const std::string socket = dravik::instance_socket(dravik::instance_dir(folders->cache)).string();
  const std::string cwd = fs::current_path().string();
  const std::string trigger_message =
      dravik::launch_message({.arguments = kTrigger,
                              .working_directory = cwd,
                              .monotonic_ms = dravik::monotonic_ms_now()});
  const std::string launch_message =
      dravik::launch_message({.arguments = {}, .working_directory = cwd});

  // The first second launch opens the settings window, the later ones find it open: it is let
  // settle before anything is timed.
  Samples warm_up;
  if (!time_one({executable}, warm_up)) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::seconds(5));

  std::vector<std::string> trigger{executable};
  trigger.insert(trigger.end(), kTrigger.begin(), kTrigger.end());
  std::optional<Pair> triggers =
      run_launches("shortcut trigger", trigger, {DRAVIK_BARE_LAUNCH, socket, trigger_message});
  if (!triggers) return std::nullopt;
  std::optional<Pair> launches =
      run_launches("second launch", {executable}, {DRAVIK_BARE_LAUNCH, socket, launch_message});
  if (!launches) return std::nullopt;
  return Measures{*triggers, *launches};
}

void print_line(const char* what, const Pair& pair, const std::optional<Pair>& baseline) {
  const Figures& ours = pair.ours;
  const Figures& bare = pair.bare;
  std::printf(
      "%-16s wall %7.2f ms beside the bare client's %6.2f ms: ratio %6.2f;"
      " CPU %7.2f ms beside %6.2f ms: ratio %6.2f\n",
      what, ours.wall.p50_ms, bare.wall.p50_ms, ours.wall.p50_ms / bare.wall.p50_ms, ours.cpu_ms,
      bare.cpu_ms, ours.cpu_ms / bare.cpu_ms);
  if (baseline) {
    std::printf("%-16s baseline wall %7.2f ms: ratio %6.3f; CPU %7.2f ms: ratio %6.3f\n", "",
                baseline->ours.wall.p50_ms, ours.wall.p50_ms / baseline->ours.wall.p50_ms,
                baseline->ours.cpu_ms, ours.cpu_ms / baseline->ours.cpu_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (dravik::testing::XvfbServer::shared().display().empty()) return 1;
  if (!dravik::testing::PulseServer::shared().running()) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::optional<Measures> ours = measure(DRAVIK_EXECUTABLE);
  if (!ours) return 1;
  std::optional<Measures> baseline;
  if (argc > 1) {
    baseline = measure(argv[1]);
    if (!baseline) return 1;
  }
  std::printf("\nmedians of %d launches each\n", kLaunches);
  print_line("shortcut trigger", ours->trigger,
             baseline ? std::optional<Pair>(baseline->trigger) : std::nullopt);
  print_line("second launch", ours->second_launch,
             baseline ? std::optional<Pair>(baseline->second_launch) : std::nullopt);
  return 0;
}
