/*
 * Prepares a private home for the app, starts the app and reads back its trace.
 * prepare_app_environment sets variables in this process and returns the trace path that start_app
 * polls, so it has to run before the start. The stored state, where a bench wants one, must be
 * written before it too.
 */
#include "app_runner.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/microphone.h"
#include "state/app_state.h"
#include "state/app_state_dump.h"
#include "state/state_persistence.h"

namespace dravik::bench {

namespace fs = std::filesystem;

namespace {

void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace

// A missing file gives an empty string instead of an error, which lets start_app poll the trace
// before it exists.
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
  // Stops at the first pair that does not parse: "120 a 450" gives one stamp, so a line caught
  // before its name was written waits for the next poll.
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

bool write_past_onboarding_state(const fs::path& data_dir, const std::string& model_id) {
  auto devices = dravik::audio::list_input_device_names();
  // The empty check makes front() below valid, and a failure here leaves no folder or file behind.
  if (!devices.ok() || devices->empty()) return false;
  dravik::AppStateContext state = dravik::default_app_state_context();
  state.input_device = devices->front();
  state.transcription_model = model_id;
  state.conversation_model = "gpt-4.1-mini";
  state.active_persona.reset();
  // No window opens at start: it would take the keyboard focus from the editor.
  state.account_context.account.token = "bench-token";
  state.settings_window_context.open_settings_on_start = false;
  auto dump = dravik::to_state_dump(state);
  if (!dump.ok()) return false;
  auto value = dravik::app_state_context_dump_to_json(*dump);
  if (!value.ok()) return false;
  // The dump seals the token with the key of the first home this process used (the folders
  // are resolved once); the app takes a token stored in clear.
  (*value)["account_context"]["account"]["token"] = "bench-token";
  fs::create_directories(data_dir);
  // The temporary stream closes at the end of this statement, so its buffer is flushed before the
  // caller can start the app.
  std::ofstream(data_dir / "app_state.json") << nlohmann::json{{"app_state", *value}}.dump();
  return true;
}

std::optional<std::vector<Stamp>> start_app(const fs::path& trace, const fs::path& output,
                                            std::optional<testing::BackgroundProcess>& app,
                                            std::chrono::seconds timeout,
                                            const std::string& executable) {
  // A trace left by an earlier start could already end in "setup.finished" and would satisfy the
  // loop on its first pass.
  fs::remove(trace);
  // A process still held in `app` is destroyed before the new one is made.
  app.emplace(std::vector<std::string>{executable}, output);
  if (!app->started()) {
    std::fprintf(stderr, "dravik did not start: %s\n", app->error().c_str());
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<Stamp> stamps = read_trace(trace);
    if (!stamps.empty() && stamps.back().second == "setup.finished") return stamps;
    // Comes after the trace check, so an early exit ends the wait without using up `timeout`, yet
    // stamps already read still count.
    if (app->exit_code()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "no \"setup.finished\" stamp; output:\n%s\n", read_file(output).c_str());
  return std::nullopt;
}

}  // namespace dravik::bench
