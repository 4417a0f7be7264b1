#include "support/models_world.h"

#include <cstdlib>
#include <fstream>

#include "models/model_cache.h"
#include "models/models_listener.h"
#include "platform/no_window_shell.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/event_probe.h"
#include "support/temp_home.h"

namespace dravik::testing {
namespace fs = std::filesystem;
namespace {

TempHome* home_folder = nullptr;
NoWindowShell* no_windows = nullptr;

}  // namespace

void ModelsTest::SetUpTestSuite() {
  static bool started = false;
  if (started) return;
  started = true;
  home_folder = new TempHome();  // lives for the process, as the processor does
  ::setenv("HF_HOME", (home_folder->root() / "hf").c_str(), 1);
  // Read at the first probe, which comes after this.
  ::setenv("DRAVIK_TRACE", (home_folder->root() / "trace").c_str(), 1);
  no_windows = new NoWindowShell();
  set_state_app_handle(*no_windows);
  start_processor(*no_windows);
  add_listener("models", models::handle_models_event);
  add_event_probe();
}

void ModelsTest::SetUp() {
  std::error_code error;
  fs::remove_all(cache_root(), error);
  update_state([](AppStateContext& state) { state = default_app_state_context(); });
  clear_probed_events();
}

AppHandle& ModelsTest::shell() { return *no_windows; }

void ModelsTest::settle() {
  static int counter = 0;
  const std::string marker = "settle-" + std::to_string(++counter);
  (void)send_event(events::ActionRemoveError{marker});
  wait_for_event(
      [&](const Event& e) {
        auto* m = std::get_if<events::ActionRemoveError>(&e);
        return m != nullptr && m->value == marker;
      },
      0);
}

fs::path ModelsTest::cache_root() { return models::model_cache_root(); }
fs::path ModelsTest::home() { return home_folder->root(); }

std::optional<Event> ModelsTest::wait_for_event(const std::function<bool(const Event&)>& match,
                                                std::size_t from) {
  return wait_for_probed_event(match, from);
}

bool ModelsTest::wait_for(const std::function<bool()>& condition) {
  return wait_for_condition(condition);
}

std::vector<std::string> ModelsTest::delivered_names() {
  std::vector<std::string> names;
  for (const Event& event : probed_events()) names.emplace_back(event_name(event));
  return names;
}

std::vector<std::string> ModelsTest::trace_marks() {
  std::vector<std::string> marks;
  std::ifstream in(home() / "trace");
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos) marks.push_back(line.substr(blank + 1));
  }
  return marks;
}

fs::path place_in_cache(const std::string& repository, const std::string& file_name,
                        const std::string& bytes, const std::string& commit,
                        const std::string& etag) {
  const fs::path folder = models::repository_folder(repository);
  fs::create_directories(folder / "blobs");
  fs::create_directories(folder / "refs");
  fs::create_directories(folder / "snapshots" / commit);
  std::ofstream(folder / "blobs" / etag, std::ios::binary) << bytes;
  std::ofstream(folder / "refs" / "main") << commit;
  const fs::path link = folder / "snapshots" / commit / file_name;
  std::error_code error;
  fs::remove(link, error);
  fs::create_symlink(fs::path("..") / ".." / "blobs" / etag, link);
  return link;
}

}  // namespace dravik::testing
