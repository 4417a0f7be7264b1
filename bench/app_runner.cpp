#include "app_runner.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace dravik::bench {

namespace fs = std::filesystem;

namespace {

void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Stamp> read_trace(const fs::path& file) {
  std::vector<Stamp> out;
  std::istringstream in(read_file(file));
  std::int64_t ns = 0;
  std::string name;
  while (in >> ns >> name) out.emplace_back(ns, name);
  return out;
}

fs::path prepare_app_environment(const fs::path& root) {
  fs::create_directories(root / "resources/icons");
  // The tray needs an image file; the repository's icon serves.
  fs::copy_file(fs::path(DRAVIK_SOURCE_DIR) / "icons/icon.png", root / "resources/icons/icon.png",
                fs::copy_options::overwrite_existing);
  const fs::path trace = root / "trace.txt";
  set_env("DRAVIK_TRACE", trace.string());
  set_env("DRAVIK_RESOURCE_DIR", (root / "resources").string());
  set_env("GDK_BACKEND", "x11");
  set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
  set_env("DRAVIK_SERVICE_API_URL", "http://127.0.0.1:9/api");
  set_env("DRAVIK_UPDATE_ENDPOINT", "http://127.0.0.1:9");
  set_env("DRAVIK_MODEL_HUB_URL", "http://127.0.0.1:9");
  set_env("DRAVIK_CHECK_ONLINE_ADDRESS", "127.0.0.1");
  set_env("DRAVIK_CHECK_ONLINE_PORT", "9");
  set_env("DRAVIK_CRASH_ENDPOINT", "");
  return trace;
}

std::optional<std::vector<Stamp>> start_app(const fs::path& trace, const fs::path& output,
                                            std::optional<testing::BackgroundProcess>& app,
                                            std::chrono::seconds timeout) {
  fs::remove(trace);
  app.emplace(std::vector<std::string>{DRAVIK_EXECUTABLE}, output);
  if (!app->started()) {
    std::fprintf(stderr, "dravik did not start: %s\n", app->error().c_str());
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<Stamp> stamps = read_trace(trace);
    if (!stamps.empty() && stamps.back().second == "setup.finished") return stamps;
    if (app->exit_code()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "no \"setup.finished\" stamp; output:\n%s\n", read_file(output).c_str());
  return std::nullopt;
}

}  // namespace dravik::bench
