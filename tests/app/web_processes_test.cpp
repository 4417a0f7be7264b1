// What the real `dravik` keeps running beside its tray: no web engine before the first window,
// none after the last window was closed, and a crash reporter that is a small program rather than a
// second copy of the whole application. A window closed and opened again shows its page again.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "app/window_driver.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool is_web_engine(const std::string& command) {
  return command.find("WebKit") != std::string::npos;
}

// The libraries mapped into `pid` whose file names contain one of `names`.
std::vector<std::string> mapped(pid_t pid, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    std::string file = line.substr(line.find_last_of(' ') + 1);
    std::string base = fs::path(file).filename().string();
    for (const std::string& name : names) {
      if (base.find(name) != std::string::npos &&
          std::find(found.begin(), found.end(), base) == found.end()) {
        found.push_back(base);
      }
    }
  }
  return found;
}

// The names of `pid`'s threads that contain one of `names`.
std::vector<std::string> threads(pid_t pid, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  std::error_code gone;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::string thread = read_file(task.path() / "comm");
    if (!thread.empty() && thread.back() == '\n') thread.pop_back();
    for (const std::string& name : names) {
      if (thread.find(name) != std::string::npos &&
          std::find(found.begin(), found.end(), thread) == found.end()) {
        found.push_back(thread);
      }
    }
  }
  return found;
}

// What the web engine's rendering loads into the application, also as software on a machine
// without a GPU: Mesa's EGL, and with it LLVM's compiler for the shaders.
const std::vector<std::string> kWebRendering = {"libEGL_mesa"};
// The threads of a web process that composites through GL (Mesa's software rasterizer and the
// engine's compositor); thread names keep their last 15 characters.
const std::vector<std::string> kGlDrawing = {"llvmpipe", "Compositor", "SkiaGPUWorker"};
const std::vector<std::string> kToolkit = {"libwebkit2gtk", "libgtk-3", "libjavascriptcoregtk"};

class WebProcesses : public AppRunTest {
 protected:
  static std::vector<pid_t> web_engine_processes(pid_t app) {
    std::vector<pid_t> out;
    for (const auto& [pid, command] : descendants(app)) {
      if (is_web_engine(command)) out.push_back(pid);
    }
    return out;
  }

  // Past onboarding with no window at start: the app runs in its tray alone.
  BackgroundProcess start_in_tray(const std::string& name = "app.out") {
    write_dictation_state(data_dir(), std::nullopt);
    BackgroundProcess app = start_app(name);
    EXPECT_TRUE(app.started()) << app.error();
    EXPECT_TRUE(wait_for_log("Setup finished")) << read_file(root() / name);
    return app;
  }

  // A second launch has the running app show its settings window; its X window id.
  std::string show_settings(const std::string& name) {
    BackgroundProcess second = start_app(name);
    EXPECT_TRUE(second.wait_for_exit(60s).has_value()) << read_file(root() / name);
    std::optional<std::string> window = find_window("^Settings$", 60s);
    return window.value_or("");
  }

  // Whether the window's page drew within the time-out: its middle holds more than one colour.
  static bool page_drew(const std::string& window) {
    const Geometry place = window_geometry(window);
    return wait_until(
        [&] {
          Pixels shown = grab(place);
          return shown.unlike(shown.pixel(place.width / 2, place.height / 2), 30, 0, 0, place.width,
                              place.height) > 1000;
        },
        30s);
  }
};

TEST_F(WebProcesses, TheTrayAloneRunsNoWebEngineAndTheCrashReporterIsSmall) {
  BackgroundProcess app = start_in_tray();
  EXPECT_EQ(web_engine_processes(app.pid()), std::vector<pid_t>{});
  EXPECT_EQ(mapped(app.pid(), kWebRendering), std::vector<std::string>{})
      << "the tray loaded the web engine's rendering before any window";

  std::vector<std::pair<pid_t, std::string>> children = descendants(app.pid());
  auto reporter = std::find_if(children.begin(), children.end(), [](const auto& child) {
    return child.second.find("--crash-reporter-server=dravik-crash-") != std::string::npos;
  });
  ASSERT_NE(reporter, children.end()) << "no crash reporter";
  EXPECT_EQ(mapped(reporter->first, kToolkit), std::vector<std::string>{})
      << "the crash reporter carries the toolkit and the web engine";
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_TRUE(app.wait_for_exit(30s).has_value());
}

TEST_F(WebProcesses, AClosedWindowEndsItsWebEngineAndOpensAgainWithItsPage) {
  if (!require_tool("xdotool", "xdotool") || !require_tool("ffmpeg", "ffmpeg")) return;
  BackgroundProcess app = start_in_tray();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("opening " + std::to_string(round));
    const std::string window = show_settings("second-" + std::to_string(round) + ".out");
    ASSERT_FALSE(window.empty()) << "no settings window";
    EXPECT_TRUE(page_drew(window)) << "the settings page never drew";
    const std::vector<pid_t> engines = web_engine_processes(app.pid());
    EXPECT_FALSE(engines.empty()) << "no web engine behind the window";

    ASSERT_TRUE(close_like_a_window_manager(window));
    EXPECT_TRUE(wait_until([] { return !window_visible("^Settings$"); }, 30s))
        << "the window stays";
    EXPECT_TRUE(all_gone(engines, 20s)) << "the closed window's web engine keeps running";
    EXPECT_FALSE(app.exit_code().has_value()) << "the app ended with its last window";
  }
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_TRUE(app.wait_for_exit(30s).has_value());
}

// Without a render node there is no GPU to draw with: the engine then draws the settings page in
// software itself rather than compositing it through Mesa's software GL, which costs the first
// frame about a second and the web process some 100 MB.
TEST_F(WebProcesses, WithoutAGpuTheSettingsPageDrawsWithoutGl) {
  if (!require_tool("xdotool", "xdotool") || !require_tool("ffmpeg", "ffmpeg")) return;
  std::error_code no_dri;
  for (const auto& node : fs::directory_iterator("/dev/dri", no_dri)) {
    if (node.path().filename().string().starts_with("renderD")) {
      GTEST_SKIP() << "this machine has a GPU (" << node.path() << ")";
    }
  }
  BackgroundProcess app = start_in_tray();
  const std::string window = show_settings("second.out");
  ASSERT_FALSE(window.empty()) << "no settings window";
  EXPECT_TRUE(page_drew(window)) << "the settings page never drew";
  const std::vector<pid_t> engines = web_engine_processes(app.pid());
  EXPECT_FALSE(engines.empty()) << "no web engine behind the window";
  for (pid_t pid : engines) {
    EXPECT_EQ(threads(pid, kGlDrawing), std::vector<std::string>{})
        << "web engine process " << pid << " draws through GL without a GPU";
  }
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_TRUE(app.wait_for_exit(30s).has_value());
}

}  // namespace
}  // namespace dravik::testing
