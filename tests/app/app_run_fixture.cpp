/*
 * Runs the real executable in a throwaway home and puts the environment back afterwards. SetUp
 * exports variables through set_env, which records each old value; a process takes the environment
 * as it is when start_app starts it, so a test must set its variables before that. From then on
 * the app is watched only from outside: wait_for_log polls its log file, descendants and all_gone
 * poll the process table. TearDown undoes the recorded variables and drops the home.
 */
#include "app/app_run_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process_tree.h"
#include "support/pulse_server.h"
#include "support/xvfb.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;

// An opaque 16x16 white PNG: the tray needs an image file to start.
const unsigned char kIconPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0xf3, 0xff,
    0x61, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0x4f, 0x21, 0x60,
    0x18, 0x35, 0x60, 0xd4, 0x80, 0x51, 0x03, 0x86, 0x8b, 0x01, 0x00, 0x5d, 0x78, 0xfc, 0x2e, 0xad,
    0x21, 0xa9, 0x5e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

void AppRunTest::SetUp() {
  // When one of these two fails, SetUp returns before home_ exists. GoogleTest then skips the test
  // body but still runs TearDown, which copes with an empty record and a null home_.
  ASSERT_FALSE(XvfbServer::shared().display().empty());
  ASSERT_TRUE(PulseServer::shared().running());
  home_ = std::make_unique<TempHome>();
  fs::create_directories(root() / "resources/icons");
  std::ofstream(root() / "resources/icons/icon.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(kIconPng), sizeof kIconPng);
  set_env("DRAVIK_RESOURCE_DIR", (root() / "resources").string());
  // Without this GTK could pick Wayland on a desktop that offers it, and the window would not
  // appear on the Xvfb display.
  set_env("GDK_BACKEND", "x11");
  // No session bus: nothing may start one on the fly.
  set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string());
  // Port 9 on this machine: nothing answers there.
  set_env("DRAVIK_SERVICE_API_URL", "http://127.0.0.1:9/api");
  set_env("DRAVIK_UPDATE_ENDPOINT", "http://127.0.0.1:9");
  set_env("DRAVIK_MODEL_HUB_URL", "http://127.0.0.1:9");
  set_env("DRAVIK_CHECK_ONLINE_ADDRESS", "127.0.0.1");
  set_env("DRAVIK_CHECK_ONLINE_PORT", "9");
  set_env("DRAVIK_CRASH_ENDPOINT", "");
}

void AppRunTest::TearDown() {
  // Newest first, because a name set twice has two entries. DRAVIK_CRASH_ENDPOINT set in SetUp and
  // again by a test goes back to SetUp's value first, then to the one from before the test.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  saved_env_.clear();
  home_.reset();
}

void AppRunTest::set_env(const std::string& name, const std::string& value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before setenv, which may invalidate the pointer from getenv. An unset
  // variable is kept as nullopt, apart from one set to an empty text, so TearDown can unset it
  // again.
  saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  setenv(name.c_str(), value.c_str(), 1);
}

BackgroundProcess AppRunTest::start_app(const std::string& name) {
  return BackgroundProcess({DRAVIK_EXECUTABLE}, root() / name);
}

std::vector<std::string> AppRunTest::app_environment() const {
  std::vector<std::string> names{"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"};
  for (const auto& [name, old] : saved_env_) names.push_back(name);
  std::vector<std::string> out;
  // Values come from the current environment, since the record holds the old ones. A variable that
  // is unset by now is left out.
  for (const std::string& name : names) {
    if (const char* value = std::getenv(name.c_str())) out.push_back(name + "=" + value);
  }
  return out;
}

fs::path AppRunTest::data_dir() const { return root() / "home/.local/share/app.ovrant.dravik"; }
fs::path AppRunTest::cache_dir() const { return root() / "home/.cache/app.ovrant.dravik"; }

std::optional<std::vector<std::string>> AppRunTest::wait_for_log(
    const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> lines;
    // The whole file is read again at each poll, and lines after the match are collected too, so a
    // caller can check order and the last line.
    std::istringstream in(read_file(log_file()));
    bool found = false;
    for (std::string line; std::getline(in, line);) {
      found = found || line.find(text) != std::string::npos;
      lines.push_back(line);
    }
    if (found) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::vector<std::pair<pid_t, std::string>> AppRunTest::descendants(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> out;
  auto snapshot = platform::snapshot_processes();
  if (!snapshot.ok()) return out;
  for (const auto& entry : platform::descendants_of(*snapshot, pid)) {
    if (entry.zombie) continue;
    std::string command = read_file("/proc/" + std::to_string(entry.pid) + "/cmdline");
    // The kernel separates arguments with NUL bytes; with spaces instead, "sh\0-c\0" becomes "sh
    // -c " and can be searched as one text.
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    out.emplace_back(entry.pid, command);
  }
  return out;
}

bool AppRunTest::all_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto snapshot = platform::snapshot_processes();
    bool alive = false;
    if (snapshot.ok()) {
      for (const auto& entry : *snapshot) {
        for (pid_t pid : pids) alive = alive || (entry.pid == pid && !entry.zombie);
      }
    }
    if (!alive) return true;
    // Checked after the look at the processes, so even a zero time-out gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dravik::testing
