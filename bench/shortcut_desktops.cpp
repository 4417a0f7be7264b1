// The recording shortcut through the real `dravik` on each desktop, beside the same on X11
// (Xvfb, the X11 key grab, XTest keys) as the baseline, 20 dictations each:
//   (a) from the shortcut's start (its key going down, or the first tap) to the microphone's
//       first samples (the app's "dictation.microphone_live" stamp), and
//   (b) from its stop (its key going up, or the second tap) to the transcript in a focused
//       native entry (a GTK3 entry on Wayland, an X11 one on Xvfb).
// The desktops, each headless with XWayland: sway (its bindings run the trigger command, Dravik
// runs as the session's user, the test's virtual keyboard types), KWin (the GlobalShortcuts
// portal, KWin's fake input types) and mutter (GNOME 43 binds no key for a program: the person's
// own GNOME binding runs the trigger command `dravik --shortcut recording tap`, which is timed
// here, once to start and once to stop; the RemoteDesktop portal's consent dialog, which Dravik
// brings at its start, is answered by keys first). sway and KWin hold the shortcut as X11 does;
// mutter's taps are set beside X11's own taps (x11-tap: the key pressed and let go at once, twice).
// The model is the generated chained one, so that the transcription costs little beside the routes;
// a dictation whose transcription does not end stops a desktop's runs, and the table says how many
// there were. Each desktop runs in a process of its own (the folders and routes a process
// resolves stay its own):
//   bench_shortcut_desktops                                all of them, and the ratios to X11
//   bench_shortcut_desktops x11|x11-tap|sway|kwin|mutter   one, its samples on standard output

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_runner.h"
#include "percentiles.h"
#include "support/headless_desktop.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/sway_session.h"
#include "support/tools.h"
#include "support/virtual_keys.h"
#include "support/wait.h"
#include "whole_app.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using dravik::bench::read_trace;
using dravik::testing::BackgroundProcess;
using dravik::testing::EntryWindow;
using dravik::testing::wait_until;

constexpr int kRuns = 20;
// The exit status of a desktop's process whose runs stopped early.
constexpr int kStalled = 3;
// Each desktop and the X11 row its ratios are to: the same gesture, held or tapped.
struct Row {
  const char* desktop;
  const char* baseline;
};
constexpr Row kRows[] = {{"x11", "x11"},
                         {"x11-tap", "x11-tap"},
                         {"sway", "x11"},
                         {"kwin", "x11"},
                         {"mutter", "x11-tap"}};
constexpr const char* kModel = "ggml-tiny.bin";
constexpr const char* kLive = "dictation.microphone_live";
// Held past the push-to-talk limit (500 ms), so that the release stops the recording, and past
// the 1.25 s of sound the local transcription needs (a shorter recording is refused as too short);
// between two taps, the same.
constexpr auto kHeld = 1500ms;

// CLOCK_MONOTONIC, the clock of the app's stamps.
std::int64_t monotonic_ns(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::string load_average() {
  std::string text = dravik::bench::read_file("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// What a desktop gives the bench: the shortcut's start and stop, its key down and up or two taps
// (each returning when it was sent on its way), and the entry's text.
struct Desktop {
  std::function<Clock::time_point()> press;
  std::function<Clock::time_point()> release;
  std::function<std::string()> entry_text;
};

struct Samples {
  std::vector<double> live_ms;
  std::vector<double> text_ms;
};

// One dictation: the press, the microphone live, a hold, the release, the text. The samples
// join `samples` unless `timed` is false; false when a step did not come.
bool dictate(const Desktop& desktop, const fs::path& trace, std::string& expected, Samples& samples,
             bool timed = true) {
  const std::size_t stamps = read_trace(trace).size();
  const Clock::time_point pressed = desktop.press();
  std::optional<std::int64_t> live;
  if (!wait_until(
          [&] {
            const auto all = read_trace(trace);
            for (std::size_t i = stamps; i < all.size(); ++i) {
              if (all[i].second == kLive) live = all[i].first;
            }
            return live.has_value();
          },
          20s, 1ms)) {
    std::fprintf(stderr, "the microphone did not start\n");
    return false;
  }
  std::this_thread::sleep_for(kHeld);
  expected += dravik::testing::kGeneratedTranscript;
  const Clock::time_point released = desktop.release();
  if (!wait_until([&] { return desktop.entry_text() == expected; }, 60s, 1ms)) {
    std::fprintf(stderr, "the entry holds \"%s\"\n", desktop.entry_text().c_str());
    return false;
  }
  const Clock::time_point landed = Clock::now();
  if (timed) {
    samples.live_ms.push_back(static_cast<double>(*live - monotonic_ns(pressed)) / 1e6);
    samples.text_ms.push_back(std::chrono::duration<double, std::milli>(landed - released).count());
  }
  // The stop cue and the return to idle.
  std::this_thread::sleep_for(300ms);
  return true;
}

// The dictations of one desktop, the first untimed (it opens what opens once); their samples
// on standard output.
int measure(const Desktop& desktop, const fs::path& trace, std::string expected = {}) {
  Samples samples;
  if (!dictate(desktop, trace, expected, samples, false)) return 1;
  // A dictation that stalls (a transcription that does not end on a loaded machine) ends the
  // desktop's runs: those before it are still told.
  for (int run = 0; run < kRuns && dictate(desktop, trace, expected, samples); ++run) {
  }
  for (const auto& [name, values] :
       {std::pair{"live", &samples.live_ms}, std::pair{"text", &samples.text_ms}}) {
    std::printf("%s", name);
    for (double value : *values) std::printf(" %.3f", value);
    std::printf("\n");
  }
  return samples.live_ms.size() == kRuns ? 0 : kStalled;
}

// The app's start, waiting for its last setup stamp.
bool setup_finished(const fs::path& trace, BackgroundProcess& app) {
  return wait_until(
             [&] {
               const auto stamps = read_trace(trace);
               return (!stamps.empty() && stamps.back().second == "setup.finished") ||
                      app.exit_code();
             },
             60s) &&
         !app.exit_code();
}

// `tapped`: the shortcut pressed and let go at once, to start and again to stop (a press shorter
// than the push-to-talk limit toggles), each timed from its key going down.
int run_x11(bool tapped) {
  dravik::bench::WholeAppHome home(kModel, dravik::testing::GeneratedModel::Chained);
  if (!home.ready()) return 1;
  EntryWindow entry(EntryWindow::Backend::X11, home.root() / "entry");
  if (!entry.ready()) return 1;
  dravik::testing::run_command(
      {"xdotool", "search", "--name", "^dravik-test-entry$", "windowfocus", "--sync"});
  std::optional<BackgroundProcess> app;
  if (!dravik::bench::start_app(home.trace(), home.root() / "app.out", app, 60s)) return 1;
  auto xdotool = [](const char* action, const char* key) {
    dravik::testing::run_command({"xdotool", action, key});
  };
  Desktop desktop{[&] {
                    xdotool("keydown", "ctrl");
                    const Clock::time_point at = Clock::now();
                    xdotool("keydown", "space");
                    return at;
                  },
                  [&] {
                    const Clock::time_point at = Clock::now();
                    xdotool("keyup", "space");
                    xdotool("keyup", "ctrl");
                    return at;
                  },
                  [&] { return EntryWindow::last_text(entry.output()); }};
  if (tapped) {
    desktop.press = [&] {
      xdotool("keydown", "ctrl");
      const Clock::time_point at = Clock::now();
      xdotool("key", "space");
      xdotool("keyup", "ctrl");
      return at;
    };
    desktop.release = desktop.press;
  }
  return measure(desktop, home.trace());
}

// The variables the app starts with, as NAME=value, for a start as the session's user.
std::vector<std::string> app_environment() {
  std::vector<std::string> out;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=",
                             "DRAVIK_", "GDK_BACKEND=", "DBUS_SESSION_BUS_ADDRESS="}) {
      if (text.starts_with(name)) out.push_back(text);
    }
  }
  return out;
}

int run_sway() {
  using dravik::testing::SwaySession;
  dravik::bench::WholeAppHome home(kModel, dravik::testing::GeneratedModel::Chained);
  if (!home.ready()) return 1;
  SwaySession session;
  if (!session.ready()) {
    std::fprintf(stderr, "sway did not start: %s\n", session.error().c_str());
    return 1;
  }
  // As a person's session has it: their sound server, their home.
  const fs::path sound = session.runtime_dir() / "test-sound";
  fs::create_directories(sound);
  auto module = dravik::testing::PulseServer::shared().load_module(
      "module-native-protocol-unix", "auth-anonymous=1 socket=" + (sound / "native").string());
  if (!module) return 1;
  // The seat's keyboard, there before any window: without one no window gets the focus.
  dravik::testing::VirtualKeys keys;
  if (!keys.ready()) return 1;
  const fs::path out = session.runtime_dir() / "entry.out";
  session.start_client({"env", "GDK_BACKEND=wayland", DRAVIK_GTK_ENTRY_WINDOW, "entry"}, out);
  if (!dravik::testing::wait_for_line(out, "FOCUS-IN")) {
    std::fprintf(stderr, "the entry did not get the focus\n");
    return 1;
  }
  session.hand_over(home.root());
  std::vector<std::string> argv{"env"};
  for (const std::string& variable : app_environment()) argv.push_back(variable);
  argv.push_back("PULSE_SERVER=unix:" + (sound / "native").string());
  argv.push_back(DRAVIK_EXECUTABLE);
  BackgroundProcess& app = session.start_client(argv, home.root() / "app.out");
  if (!setup_finished(home.trace(), app)) {
    std::fprintf(stderr, "dravik did not start:\n%s\n",
                 dravik::bench::read_file(home.root() / "app.out").c_str());
    return 1;
  }
  Desktop desktop{[&] {
                    keys.key(KEY_LEFTCTRL, true);
                    const Clock::time_point at = Clock::now();
                    keys.key(KEY_SPACE, true);
                    return at;
                  },
                  [&] {
                    const Clock::time_point at = Clock::now();
                    keys.key(KEY_SPACE, false);
                    keys.key(KEY_LEFTCTRL, false);
                    return at;
                  },
                  [&] { return EntryWindow::last_text(dravik::testing::read_file(out)); }};
  const int status = measure(desktop, home.trace());
  dravik::testing::PulseServer::shared().unload_module(*module);
  return status;
}

// KWin and mutter: Dravik as this process's user, the entry native.
int run_headless(dravik::testing::Compositor compositor) {
  using dravik::testing::Compositor;
  dravik::bench::WholeAppHome home(kModel, dravik::testing::GeneratedModel::Chained);
  if (!home.ready()) return 1;
  // The portals' back ends start with the session bus's environment, and GNOME's would take
  // the app's GDK_BACKEND=x11 for its own: the app's variable is set again once the bus runs.
  unsetenv("GDK_BACKEND");
  dravik::testing::HeadlessDesktop session(compositor, home.root() / "desktop");
  setenv("GDK_BACKEND", "x11", 1);
  if (!session.ready()) {
    std::fprintf(stderr, "the desktop did not start: %s\n", session.failure().c_str());
    return 1;
  }
  EntryWindow entry(EntryWindow::Backend::Wayland, home.root() / "entry");
  if (!entry.ready() || !session.focus(entry)) {
    std::fprintf(stderr, "the entry did not get the focus: %s\n", entry.output().c_str());
    return 1;
  }
  std::optional<BackgroundProcess> app;
  if (!dravik::bench::start_app(home.trace(), home.root() / "app.out", app, 60s)) return 1;
  Desktop desktop;
  desktop.entry_text = [&] { return EntryWindow::last_text(entry.output()); };
  if (compositor == Compositor::KWin) {
    // The portal binds the shortcut a moment after the start.
    if (!wait_until(
            [&] {
              return dravik::bench::read_file(home.root() /
                                              "home/.local/share/app.ovrant.dravik/"
                                              "logs/logs.log")
                         .find("GlobalShortcuts portal bound CONTROL+SPACE") != std::string::npos;
            },
            60s)) {
      std::fprintf(stderr, "the portal bound no shortcut\n");
      return 1;
    }
    // evdev codes: KEY_LEFTCTRL 29, KEY_SPACE 57.
    desktop.press = [&] {
      session.press({"29:d"});
      const Clock::time_point at = Clock::now();
      session.press({"57:d"});
      return at;
    };
    desktop.release = [&] {
      const Clock::time_point at = Clock::now();
      session.press({"57:u", "29:u"});
      return at;
    };
    return measure(desktop, home.trace());
  }
  auto tap = [] {
    const Clock::time_point at = Clock::now();
    const dravik::testing::CommandResult ran =
        dravik::testing::run_command({DRAVIK_EXECUTABLE, "--shortcut", "recording", "tap"});
    if (ran.exit_code != 0) std::fprintf(stderr, "the trigger failed: %s\n", ran.err.c_str());
    return at;
  };
  desktop.press = tap;
  desktop.release = tap;
  // Dravik asks for the RemoteDesktop portal's session at its start, while no window of its own
  // is up: the consent dialog takes the focus, and Tab three times and Return answer it.
  const std::filesystem::path log = home.data_dir() / "logs/logs.log";
  auto allowed = [&] {
    return dravik::bench::read_file(log).find("The desktop lets Dravik paste") != std::string::npos;
  };
  // evdev codes: KEY_TAB 15, KEY_ENTER 28.
  for (int tries = 0; tries < 10 && !wait_until(allowed, 3s); ++tries) {
    session.press({"15:d", "15:u", "15:d", "15:u", "15:d", "15:u", "28:d", "28:u"});
  }
  if (!allowed()) {
    std::fprintf(stderr, "the consent dialog was not answered:\n%s\n%s\n", session.logs().c_str(),
                 dravik::bench::read_file(log).c_str());
    return 1;
  }
  std::this_thread::sleep_for(1s);
  if (!session.focus(entry)) {
    std::fprintf(stderr, "the entry did not get the focus back\n");
    return 1;
  }
  return measure(desktop, home.trace(), desktop.entry_text());
}

int run_one(const std::string& desktop) {
  // Sound keeps flowing into the microphone, as a voice would, and as a real one delivers it:
  // an idle null sink renders in blocks of seconds, and a new recording's first samples would
  // wait for the block under way.
  if (!dravik::bench::servers_up()) return 1;
  dravik::testing::KeepSinkRunning voice("micsink", 44100);
  if (desktop == "x11") return run_x11(false);
  if (desktop == "x11-tap") return run_x11(true);
  if (desktop == "sway") return run_sway();
  if (desktop == "kwin") return run_headless(dravik::testing::Compositor::KWin);
  if (desktop == "mutter") return run_headless(dravik::testing::Compositor::Mutter);
  std::fprintf(stderr, "usage: bench_shortcut_desktops [x11|x11-tap|sway|kwin|mutter]\n");
  return 2;
}

// Each desktop in a process of its own; the table of medians and 99th percentiles.
int run_all(const char* self) {
  std::printf("load average before: %s\n", load_average().c_str());
  std::map<std::string, std::pair<dravik::bench::Percentiles, dravik::bench::Percentiles>> found;
  std::map<std::string, std::size_t> runs;
  for (const Row& row : kRows) {
    const char* desktop = row.desktop;
    const dravik::testing::CommandResult run =
        dravik::testing::run_command({self, desktop}, std::chrono::minutes(10));
    if (run.exit_code != 0 && run.exit_code != kStalled) {
      std::fprintf(stderr, "%s failed (%d):\n%s\n", desktop, run.exit_code, run.err.c_str());
      continue;
    }
    std::map<std::string, std::vector<double>> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      for (double value = 0; fields >> value;) values[name].push_back(value);
    }
    if (values["live"].empty()) continue;
    runs[desktop] = values["live"].size();
    found[desktop] = {dravik::bench::percentiles(values["live"]),
                      dravik::bench::percentiles(values["text"])};
  }
  std::printf(
      "recording shortcut through the real app, up to %d dictations each (ms; p50 ratio "
      "to the X11 row of the same gesture)\n",
      kRuns);
  std::printf("%-8s %-34s %-34s\n", "", "(a) start to microphone live",
              "(b) stop to text in the entry");
  for (const auto& [desktop, baseline_name] : kRows) {
    const auto at = found.find(desktop);
    if (at == found.end()) continue;
    const auto baseline = found.find(baseline_name);
    auto cell = [&](const dravik::bench::Percentiles& ours, const dravik::bench::Percentiles* x11) {
      char text[64];
      std::snprintf(text, sizeof text, "p50 %7.1f p99 %7.1f (%.2fx)", ours.p50_ms, ours.p99_ms,
                    x11 != nullptr ? ours.p50_ms / x11->p50_ms : 0.0);
      return std::string(text);
    };
    const bool has_baseline = baseline != found.end();
    std::printf("%-8s %-34s %-34s %zu runs, ratios to %s\n", desktop,
                cell(at->second.first, has_baseline ? &baseline->second.first : nullptr).c_str(),
                cell(at->second.second, has_baseline ? &baseline->second.second : nullptr).c_str(),
                runs[desktop], baseline_name);
  }
  std::printf("load average after: %s\n", load_average().c_str());
  return found.size() == std::size(kRows) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = argc > 1 ? run_one(argv[1]) : run_all(argv[0]);
  std::fflush(stdout);
  std::_Exit(status);  // the sound server's and the desktops' helpers end with the process
}
