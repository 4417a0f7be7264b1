/*
 * Runs the real event processor for the model tests inside a temporary home, with a shell that
 * opens no window. The suite set-up starts it once for the process and registers the models
 * listener next to a probe that records each event it is given; the set-up of a single test then
 * resets the cache, the state and that record. Tests send events and wait on the probe's condition
 * variable until an event or a condition shows up. A separate helper writes model files in the
 * cache's folder layout.
 */
#include "models/models_world.h"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "models/model_cache.h"
#include "models/models_listener.h"
#include "platform/shell_api.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/temp_home.h"

namespace dravik::testing {
namespace fs = std::filesystem;
namespace {

// The processor needs a shell; these tests open no window.
class NoWindows final : public platform::Shell {
 public:
  // Work runs at once on the calling thread, which matches is_main_thread being true on every
  // thread: nothing has to be queued for a main loop.
  void dispatch(std::function<void()> work) override { work(); }
  bool is_main_thread() const override { return true; }
  Status create_window(const platform::WindowOptions&) override { return Ok{}; }
  bool window_exists(const std::string&) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  void show(const std::string&) override {}
  void hide(const std::string&) override {}
  void set_focus(const std::string&) override {}
  void minimize(const std::string&) override {}
  void unminimize(const std::string&) override {}
  void close(const std::string&) override {}
  void center(const std::string&) override {}
  void set_size(const std::string&, platform::LogicalSize) override {}
  void set_min_size(const std::string&, platform::LogicalSize) override {}
  void set_position(const std::string&, platform::PhysicalPosition) override {}
  void set_resizable(const std::string&, bool) override {}
  void evaluate_script(const std::string&, std::string) override {}
  Result<platform::PhysicalPosition> inner_position(const std::string&) override {
    return Error{"no window"};
  }
  Result<platform::PhysicalSize> inner_size(const std::string&) override { return Error{"no window"}; }
  Result<bool> is_minimized(const std::string&) override { return Error{"no window"}; }
  Result<bool> is_visible(const std::string&) override { return Error{"no window"}; }
  Result<std::vector<platform::MonitorInfo>> available_monitors() override {
    return std::vector<platform::MonitorInfo>{};
  }
  void add_window_event_handler(const std::string&, platform::WindowEventHandler) override {}
  void add_close_request_handler(const std::string&, platform::CloseRequestHandler) override {}
};

// The processor's side appends to events while the tests read them, so both hold the mutex. Each
// arrival wakes the waiting tests.
struct Probe {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Event> events;
};

Probe& probe() {
  static Probe p;
  return p;
}

TempHome* home_folder = nullptr;
NoWindows* no_windows = nullptr;

}  // namespace

// GoogleTest calls this for each suite that derives from ModelsTest, but the processor and its
// listeners must exist only once, hence the static flag.
void ModelsTest::SetUpTestSuite() {
  static bool started = false;
  if (started) return;
  started = true;
  // The folder must exist before HF_HOME is set from it, and the variable before the processor
  // starts, so that listeners find the temporary cache and not the user's own.
  home_folder = new TempHome();  // lives for the process, as the processor does
  ::setenv("HF_HOME", (home_folder->root() / "hf").c_str(), 1);
  no_windows = new NoWindows();
  set_state_app_handle(*no_windows);
  start_processor(*no_windows);
  add_listener("models", models::handle_models_event);
  add_listener("probe", [](Event event, AppHandle&) -> Status {
    std::lock_guard lock(probe().mutex);
    probe().events.push_back(std::move(event));
    probe().arrived.notify_all();
    return Ok{};
  });
}

void ModelsTest::SetUp() {
  std::error_code error;
  // The overload with an error code does not throw.
  fs::remove_all(cache_root(), error);
  update_state([](AppStateContext& state) { state = default_app_state_context(); });
  std::lock_guard lock(probe().mutex);
  // An index of 0 in wait_for_event then means the start of this test.
  probe().events.clear();
}

AppHandle& ModelsTest::shell() { return *no_windows; }

void ModelsTest::settle() {
  static int counter = 0;
  // The number makes each marker unique. The search starts at index 0, so a repeated text would
  // match the marker of an earlier call and return too soon.
  const std::string marker = "settle-" + std::to_string(++counter);
  (void)send_event(events::ActionRemoveError{marker});
  wait_for_event([&](const Event& e) {
    auto* m = std::get_if<events::ActionRemoveError>(&e);
    return m != nullptr && m->value == marker;
  }, 0);
}

fs::path ModelsTest::cache_root() { return models::model_cache_root(); }
fs::path ModelsTest::home() { return home_folder->root(); }

// Looks through the recorded events from the given index, so one that arrived before the call
// counts too. Returns a copy, or nullopt after 20 s. The match function runs with the probe's
// mutex held and must not call anything that locks it again, such as delivered_names.
std::optional<Event> ModelsTest::wait_for_event(const std::function<bool(const Event&)>& match,
                                                std::size_t from) {
  std::unique_lock lock(probe().mutex);
  std::optional<Event> found;
  probe().arrived.wait_for(lock, std::chrono::seconds(20), [&] {
    for (std::size_t i = from; i < probe().events.size(); ++i) {
      if (match(probe().events[i])) {
        found = probe().events[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

// The condition is called without the lock, so it may use the probe itself. It is tried again on
// each event and at least about every 20 ms, because logs and trace marks change without one, and
// a last time after the deadline.
bool ModelsTest::wait_for(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::unique_lock lock(probe().mutex);
    probe().arrived.wait_for(lock, std::chrono::milliseconds(20));
  }
  return condition();
}

std::vector<std::string> ModelsTest::delivered_names() {
  std::lock_guard lock(probe().mutex);
  std::vector<std::string> names;
  for (const Event& event : probe().events) names.emplace_back(event_name(event));
  return names;
}

// Builds what a finished download leaves: the content under blobs, the commit in refs/main, and a
// link in that commit's snapshot. A later call with another commit moves refs/main and keeps the
// older snapshot.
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
  // create_symlink fails if the name exists, so an old link goes first. A missing one is fine,
  // hence the ignored error.
  fs::remove(link, error);
  // The target is relative to the link's own folder: two steps up from snapshots/c1 is the
  // repository folder, then blobs.
  fs::create_symlink(fs::path("..") / ".." / "blobs" / etag, link);
  return link;
}

}  // namespace dravik::testing
