// Start-up of the real `dravik` executable under Xvfb and the test PulseAudio, in a home past
// onboarding (no window opens at start): 10 runs (the first in a fresh home, the others warm),
// the time from exec to "Setup finished" with each phase's share (the app's DRAVIK_TRACE
// stamps), then the idle memory of every process of ours 10 s after the last start. Then the
// settings window three times, as a second launch has the running app show it: the time from
// that launch to the window on screen and to its page painted, and the idle memory 10 s after
// the window was closed as a window manager closes it.
// Each window round prints where its time went (the app's window stamps since the launch). Last,
// the memory of all our processes with the recorder shown (the recording shortcut held: the
// largest of looks after 5, 10 and 15 s) and 10 s after it was let go (the recorder then still
// shows its bar), and then a bare web view of the bench's own (bench_bare_web_view: one small
// page, the same web view settings) on the same display, whose web process is the floor the
// recorder's is compared with. Each web process's memory is printed by mapping, largest first, and
// every process's private memory beside its proportional set size: the latter shares a library's
// pages among all processes on the machine that map it, so it moves with what else runs.
// Every figure is printed beside its goal (0.3 s to a working tray, 150 MB in all idle, 0.5 s to a
// painted settings window, 200 MB with the recorder shown, its web process at most twice the bare
// one's) and, when the path of another build of `dravik` is given as the argument, beside that
// build's figure of the same scenario as a ratio.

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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/window_driver.h"
#include "app_runner.h"
#include "platform/process_tree.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

// Last: its macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using dravik::bench::read_file;
using dravik::bench::read_trace;
using dravik::bench::Stamp;
using dravik::testing::BackgroundProcess;

constexpr int kRuns = 10;
constexpr int kWindowRounds = 3;
constexpr double kGoalSeconds = 0.3;
constexpr double kGoalMegabytes = 150;
constexpr double kGoalPaintSeconds = 0.5;
constexpr double kGoalRecorderMegabytes = 200;
// The recorder's web process at most this many times a bare web view's.
constexpr double kGoalWebProcessRatio = 2;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A process's memory in kB from /proc/<pid>/smaps_rollup: its proportional set size, which
// shares a library's pages among the processes that map them (and so moves with what else runs
// on the machine), and its private memory, which no other process shares.
struct ProcessMemory {
  long pss_kb = 0;
  long private_kb = 0;
};

ProcessMemory memory_of(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  ProcessMemory memory;
  for (std::string line; std::getline(in, line);) {
    const auto kb = [&] { return std::stol(line.substr(line.find(':') + 1)); };
    if (line.rfind("Pss:", 0) == 0) memory.pss_kb = kb();
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
      memory.private_kb += kb();
  }
  return memory;
}

std::string command_name(pid_t pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

struct Run {
  double to_setup = 0;                  // seconds from exec to "setup.finished"
  double to_tray = 0;                   // seconds from exec to "setup.tray"
  std::map<std::string, double> phase;  // seconds from the previous stamp, by probe
};

// Starts the app, waits for its last setup stamp and returns the stamps; the
// process stays running in `app`.
std::optional<Run> start_once(const std::string& executable, const fs::path& root,
                              const fs::path& trace, int index,
                              std::optional<BackgroundProcess>& app) {
  const std::int64_t exec_ns = monotonic_ns();
  const auto stamps =
      dravik::bench::start_app(trace, root / ("app-" + std::to_string(index) + ".out"), app,
                               std::chrono::seconds(30), executable);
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

// Where a process's memory lies: its proportional set size by mapping (a library's file, the
// heap, anonymous memory), the largest `count` printed.
void print_largest_mappings(pid_t pid, std::size_t count) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps"));
  std::map<std::string, long> by_name;
  std::string name;
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && line.find(' ') > colon) {
      if (line.rfind("Pss:", 0) == 0) by_name[name] += std::stol(line.substr(4));
      continue;
    }
    // A mapping's first line: range, permissions, offset, device, inode, then the name.
    std::istringstream fields(line);
    std::string skip;
    for (int i = 0; i < 5; ++i) fields >> skip;
    name.clear();
    std::getline(fields >> std::ws, name);
    if (name.empty()) name = "(anonymous)";
  }
  std::vector<std::pair<long, std::string>> largest;
  for (const auto& [mapping, kb] : by_name) largest.emplace_back(kb, mapping);
  std::sort(largest.rbegin(), largest.rend());
  if (largest.size() > count) largest.resize(count);
  for (const auto& [kb, mapping] : largest)
    std::printf("      %7.1f MB %s\n", kb / 1024.0, mapping.c_str());
}

// Proportional set sizes in MB: of a process and every live process below it, and of the
// largest web process among them, with that one's private memory.
struct Memory {
  double all = 0;
  double web_process = 0;
  double web_private = 0;
};

// The memory of `app` and every live process below it, each printed.
Memory memory_of_all(pid_t app) {
  std::vector<pid_t> ours{app};
  if (auto snapshot = dravik::platform::snapshot_processes(); snapshot.ok()) {
    for (const auto& entry : dravik::platform::descendants_of(*snapshot, app)) {
      if (!entry.zombie) ours.push_back(entry.pid);
    }
  }
  long all_kb = 0, web_kb = 0, web_private_kb = 0;
  for (pid_t pid : ours) {
    const ProcessMemory memory = memory_of(pid);
    all_kb += memory.pss_kb;
    const std::string name = command_name(pid);
    // The kernel keeps 15 characters of "WebKitWebProcess".
    std::printf("  %7d %-20s %7.1f MB (private %.1f MB)\n", pid, name.c_str(),
                memory.pss_kb / 1024.0, memory.private_kb / 1024.0);
    if (name.starts_with("WebKitWebProces")) {
      if (memory.pss_kb > web_kb) web_private_kb = memory.private_kb;
      web_kb = std::max(web_kb, memory.pss_kb);
      print_largest_mappings(pid, 8);
    }
  }
  return {all_kb / 1024.0, web_kb / 1024.0, web_private_kb / 1024.0};
}

// A bare web view of the bench's own, shown on the same display: its processes once it shows
// its page.
std::optional<Memory> bare_web_view_memory(const fs::path& root) {
  const fs::path output = root / "bare-web-view.out";
  BackgroundProcess bare({DRAVIK_BARE_WEB_VIEW}, output);
  if (!bare.started()) {
    std::fprintf(stderr, "the bare web view did not start: %s\n", bare.error().c_str());
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(output).find("shown") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || bare.exit_code()) {
      std::fprintf(stderr, "the bare web view showed nothing:\n%s\n", read_file(output).c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf("memory of a bare web view, shown:\n");
  return memory_of_all(bare.pid());
}

// Whether the window shows a page: a grid over it holds several colours (a blank window, white
// or black, holds one).
bool painted(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return false;
  }
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::set<unsigned long> colours;
  for (int y = attributes.height / 40; y < attributes.height; y += attributes.height / 20) {
    for (int x = attributes.width / 40; x < attributes.width; x += attributes.width / 20) {
      colours.insert(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return colours.size() >= 6;
}

// The viewable top-level window titled `title`, if any.
std::optional<Window> viewable_window(Display* display, const char* title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == title &&
          XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct WindowRound {
  double to_shown = 0;            // seconds from the second launch to the window on screen
  double to_painted = 0;          // ... to its page painted
  double memory_after_close = 0;  // MB, 10 s after it was closed
};

struct Figures {
  double tray = 0;         // median seconds to a working tray
  double idle_memory = 0;  // MB before any window
  std::vector<WindowRound> rounds;
  double recorder_memory = 0;        // MB with the recorder shown, the largest while it records
  double after_recorder_memory = 0;  // MB 10 s after the recording ended, recorder shown
  double recorder_web_process = 0;   // MB, the recorder's web process, the largest while it records
  double bare_all = 0;               // MB, a bare web view's processes, shown
  double bare_web_process = 0;       // MB, its web process
  double recorder_web_private = 0;   // MB, the private memory of each of the two
  double bare_web_private = 0;
};

// Windows come and go while they are looked at: an error about one that went is no failure.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Where the time to a painted window went: the app's window stamps since the launch, each
// once (the first of its name), with the painted moment among them.
void print_window_timeline(const fs::path& trace, std::int64_t launch_ns, std::int64_t painted_ns) {
  std::vector<Stamp> stamps;
  std::set<std::string> seen;
  for (const Stamp& stamp : read_trace(trace)) {
    if (stamp.first >= launch_ns && stamp.second.rfind("window.", 0) == 0 &&
        seen.insert(stamp.second).second) {
      stamps.push_back(stamp);
    }
  }
  stamps.emplace_back(painted_ns, "(painted)");
  std::stable_sort(stamps.begin(), stamps.end(),
                   [](const Stamp& a, const Stamp& b) { return a.first < b.first; });
  for (const auto& [ns, name] : stamps) {
    std::printf("    +%.3f s %s\n", (ns - launch_ns) / 1e9, name.c_str());
  }
}

std::optional<WindowRound> open_and_close_settings(const std::string& executable,
                                                   const fs::path& root, const fs::path& trace,
                                                   int round, pid_t app) {
  XSetErrorHandler(ignore_x_error);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  WindowRound out;
  const std::int64_t launch_ns = monotonic_ns();
  BackgroundProcess second({executable}, root / ("second-" + std::to_string(round) + ".out"));
  std::optional<Window> window;
  const std::int64_t deadline = launch_ns + 60'000'000'000;
  while (monotonic_ns() < deadline && !(window = viewable_window(display, "Settings"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (window) {
    out.to_shown = (monotonic_ns() - launch_ns) / 1e9;
    while (monotonic_ns() < deadline && !painted(display, *window)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::int64_t painted_ns = monotonic_ns();
    out.to_painted = (painted_ns - launch_ns) / 1e9;
    print_window_timeline(trace, launch_ns, painted_ns);
  }
  const bool drawn = window && monotonic_ns() < deadline;
  XCloseDisplay(display);
  (void)second.wait_for_exit(std::chrono::seconds(30));
  if (!window) {
    std::fprintf(
        stderr, "no settings window within 60 s; the second launch said:\n%s\nthe app's log:\n%s\n",
        read_file(root / ("second-" + std::to_string(round) + ".out")).c_str(),
        read_file(root / "home/.local/share/app.ovrant.dravik/logs/logs.log").c_str());
    return std::nullopt;
  }
  if (!drawn) std::fprintf(stderr, "the settings window showed no page within 60 s\n");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (!dravik::testing::close_like_a_window_manager(std::to_string(*window))) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("idle memory 10 s after settings window %d was closed:\n", round);
  out.memory_after_close = memory_of_all(app).all;
  return out;
}

std::optional<Figures> measure(const std::string& executable) {
  dravik::testing::TempHome home;
  const fs::path root = home.root();
  const fs::path trace = dravik::bench::prepare_app_environment(root);
  if (!dravik::bench::write_past_onboarding_state(root / "home/.local/share/app.ovrant.dravik",
                                                  "ggml-tiny.bin")) {
    std::fprintf(stderr, "cannot write the starting state\n");
    return std::nullopt;
  }
  std::printf("\n== %s\n", executable.c_str());

  std::vector<Run> runs;
  std::optional<BackgroundProcess> app;
  for (int i = 0; i < kRuns; ++i) {
    std::optional<Run> run = start_once(executable, root, trace, i, app);
    if (!run) return std::nullopt;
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
  std::printf(
      "median of %d runs: %.3f s to \"Setup finished\"; phases (time since the stamp before):\n",
      kRuns, total);
  for (const std::string& name : order) {
    const double seconds = median(phases[name]);
    std::printf("  %-24s %7.3f s  %5.1f %%\n", name.c_str(), seconds, 100 * seconds / total);
  }
  Figures figures;
  figures.tray = median(tray);

  // Idle memory of the last start: the app and every process below it.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("idle memory 10 s after start, no window opened (proportional set size):\n");
  figures.idle_memory = memory_of_all(app->pid()).all;
  for (int round = 1; round <= kWindowRounds; ++round) {
    std::optional<WindowRound> measured =
        open_and_close_settings(executable, root, trace, round, app->pid());
    if (!measured) return std::nullopt;
    std::printf("settings window %d: on screen after %.3f s, painted after %.3f s\n", round,
                measured->to_shown, measured->to_painted);
    figures.rounds.push_back(*measured);
  }

  // Holding the recording shortcut shows the recorder while it records. Its web process grows
  // while the audio flows, until its collector catches up: the largest of three looks counts.
  dravik::testing::run_command({"xdotool", "keydown", "ctrl+space"});
  for (int look = 1; look <= 3; ++look) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("memory with the recorder shown, recording for %d s:\n", 5 * look);
    const Memory recorder = memory_of_all(app->pid());
    figures.recorder_memory = std::max(figures.recorder_memory, recorder.all);
    figures.recorder_web_process = std::max(figures.recorder_web_process, recorder.web_process);
    figures.recorder_web_private = std::max(figures.recorder_web_private, recorder.web_private);
  }
  dravik::testing::run_command({"xdotool", "keyup", "ctrl+space"});
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("memory 10 s after the recording ended, the recorder still shown:\n");
  figures.after_recorder_memory = memory_of_all(app->pid()).all;
  app.reset();
  std::optional<Memory> bare = bare_web_view_memory(root);
  if (!bare) return std::nullopt;
  figures.bare_all = bare->all;
  figures.bare_web_process = bare->web_process;
  figures.bare_web_private = bare->web_private;
  return figures;
}

void print_line(const char* what, const char* unit, double ours, double goal,
                std::optional<double> baseline) {
  std::printf("%-44s %8.3f %s  goal %7.3f: ratio %.2f", what, ours, unit, goal, ours / goal);
  if (baseline) std::printf("   baseline %8.3f: ratio %.2f", *baseline, ours / *baseline);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (dravik::testing::XvfbServer::shared().display().empty()) return 1;
  if (!dravik::testing::PulseServer::shared().running()) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::optional<Figures> ours = measure(DRAVIK_EXECUTABLE);
  if (!ours) return 1;
  std::optional<Figures> baseline;
  if (argc > 1) {
    baseline = measure(argv[1]);
    if (!baseline) return 1;
  }
  auto from_baseline = [&](auto field) -> std::optional<double> {
    if (!baseline) return std::nullopt;
    return field(*baseline);
  };
  std::printf("\n");
  print_line("to a working tray (median)", "s", ours->tray, kGoalSeconds,
             from_baseline([](const Figures& f) { return f.tray; }));
  print_line("idle memory, no window opened", "MB", ours->idle_memory, kGoalMegabytes,
             from_baseline([](const Figures& f) { return f.idle_memory; }));
  for (int i = 0; i < kWindowRounds; ++i) {
    const std::string painted = "settings window " + std::to_string(i + 1) + " painted";
    const std::string memory =
        "idle memory after settings window " + std::to_string(i + 1) + " closed";
    print_line(painted.c_str(), "s", ours->rounds[i].to_painted, kGoalPaintSeconds,
               from_baseline([i](const Figures& f) { return f.rounds[i].to_painted; }));
    print_line(memory.c_str(), "MB", ours->rounds[i].memory_after_close, kGoalMegabytes,
               from_baseline([i](const Figures& f) { return f.rounds[i].memory_after_close; }));
  }
  print_line("memory with the recorder shown", "MB", ours->recorder_memory, kGoalRecorderMegabytes,
             from_baseline([](const Figures& f) { return f.recorder_memory; }));
  print_line("memory after the recording, recorder shown", "MB", ours->after_recorder_memory,
             kGoalRecorderMegabytes,
             from_baseline([](const Figures& f) { return f.after_recorder_memory; }));
  std::printf("a bare web view, shown: all its processes %.1f MB, its web process %.1f MB\n",
              ours->bare_all, ours->bare_web_process);
  std::printf(
      "the recorder's web process, recording: %.1f MB beside the bare web view's %.1f MB: "
      "ratio %.2f (goal at most %.0f)\n",
      ours->recorder_web_process, ours->bare_web_process,
      ours->recorder_web_process / ours->bare_web_process, kGoalWebProcessRatio);
  std::printf(
      "the same, private memory alone: %.1f MB beside %.1f MB: ratio %.2f, the recorder's web "
      "process %.1f MB more\n",
      ours->recorder_web_private, ours->bare_web_private,
      ours->recorder_web_private / ours->bare_web_private,
      ours->recorder_web_private - ours->bare_web_private);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
