// The CPU time of the real `dravik` executable's web processes while the recorder window shows
// a recording (Xvfb, the test PulseAudio with sound flowing into the microphone, a fresh home),
// and once the recording ended and nothing changes, over 10 s each, as shares of one core;
// beside the same figures of another build when its path is given.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_runner.h"
#include "bare_whisper.h"
#include "support/generated_model.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "whole_app.h"

namespace {

namespace fs = std::filesystem;
using dravik::testing::run_command;

constexpr auto kSpan = std::chrono::seconds(10);

struct ProcessTimes {
  std::string name;
  double seconds = 0;  // user and system time so far
};

// The processes whose parent is `parent`, with their CPU time.
std::vector<std::pair<pid_t, ProcessTimes>> children(pid_t parent) {
  std::vector<std::pair<pid_t, ProcessTimes>> out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = dravik::bench::read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int field = 0; field < 9; ++field) rest >> skip;
    rest >> utime >> stime;
    if (ppid != parent) continue;
    out.push_back(
        {static_cast<pid_t>(std::stoi(pid)),
         {stat.substr(open + 1, close - open - 1), static_cast<double>(utime + stime) / tick}});
  }
  return out;
}

// The machine's load averages over 1, 5 and 15 minutes, as the kernel writes them.
std::string load_average() {
  std::istringstream fields(dravik::bench::read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  fields >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The web processes' CPU time over `kSpan`, as a share of one core.
double web_share(pid_t app) {
  auto busy = [app] {
    double total = 0;
    for (const auto& [pid, times] : children(app)) {
      if (times.name.rfind("WebKitWebProces", 0) == 0) total += times.seconds;
    }
    return total;
  };
  const double start = busy();
  std::this_thread::sleep_for(kSpan);
  return (busy() - start) / std::chrono::duration<double>(kSpan).count();
}

struct Shares {
  double recording = 0;  // of a core, while recording
  double still = 0;      // after it, nothing changing
};

// One run of `executable` in a fresh home: the recorder's web processes while recording and
// after it; none when the app did not start.
std::optional<Shares> measure(const std::string& executable) {
  const dravik::bench::WholeAppHome home("ggml-tiny.bin", dravik::testing::GeneratedModel::Chained);
  if (!home.ready()) return std::nullopt;
  std::optional<dravik::testing::BackgroundProcess> app;
  if (!dravik::bench::start_app(home.trace(), home.root() / "app.out", app,
                                std::chrono::seconds(60), executable)) {
    return std::nullopt;
  }
  Shares shares;
  // Holding the shortcut records and shows the recorder window with its level meter.
  run_command({"xdotool", "keydown", "ctrl+space"});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  shares.recording = web_share(app->pid());
  run_command({"xdotool", "keyup", "ctrl+space"});
  // The transcript is pasted nowhere; the window then shows the finished dictation.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  shares.still = web_share(app->pid());
  return shares;
}

}  // namespace

// With the path of another build of `dravik` as the argument, that build is measured too, after
// ours, and each figure is printed beside its own as a ratio.
int main(int argc, char** argv) {
  if (!dravik::bench::servers_up()) return 1;
  // Sound keeps flowing into the microphone, as a voice would.
  dravik::testing::KeepSinkRunning voice("micsink", 44100);
  const std::string load_before = load_average();
  const std::optional<Shares> ours = measure(DRAVIK_EXECUTABLE);
  if (!ours) return 1;
  std::optional<Shares> baseline;
  if (argc > 1 && !(baseline = measure(argv[1]))) return 1;

  std::printf("recorder window, web processes over %lld s (baseline: %s):\n",
              static_cast<long long>(kSpan.count()), argc > 1 ? argv[1] : "none");
  auto line = [&](const char* what, double value, double Shares::*field) {
    std::printf("  %-40s ours %5.1f %% of a core", what, value * 100);
    if (baseline) {
      std::printf("  baseline %5.1f %%  ratio %.2f", (*baseline).*field * 100,
                  value / std::max((*baseline).*field, 1e-6));
    }
    std::printf("\n");
  };
  line("recording, sound into the microphone:", ours->recording, &Shares::recording);
  line("after the recording, nothing changing:", ours->still, &Shares::still);
  std::printf("  goal: recording under 10 %% of a core\n");
  std::printf("  load average before: %s, after: %s\n", load_before.c_str(),
              load_average().c_str());
  return 0;
}
