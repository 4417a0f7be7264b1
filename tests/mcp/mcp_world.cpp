/*
 * Runs MCP tests against one process-wide app state, event processor and tool server set, started
 * once and reset around each test. Log records of the processor and client loggers pass through a
 * shared tap to registered observers: LogCapture stores them, while HeldRecord blocks the logging
 * thread on a chosen record so that a test can fix the order of events. Tests build configs with
 * the helpers and then poll copies of the state until a condition holds. Teardown stops the
 * servers and expects no running child process to remain.
 */
#include "mcp/mcp_world.h"

#include "base/uuid.h"
#include "log/logger.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "log/modules.h"
#include "mcp/mcp_listener.h"
#include "mcp/mcp_peers.h"
#include "mcp/servers.h"
#include "shell/fake_shell.h"
#include "state/app_state_json.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/temp_home.h"

namespace dravik::testing {

using namespace std::chrono_literals;

namespace {

// Fans each record out to the current observers. The null mutex means spdlog does not serialize
// calls, so several threads may be in sink_it_ at once: mutex_ guards the list, and each observer
// must guard its own data.
class RecordTap final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  void add(std::shared_ptr<RecordObserver> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
  }
  void remove(const std::shared_ptr<RecordObserver>& observer) {
    std::lock_guard lock(mutex_);
    std::erase(observers_, observer);
  }

 protected:
  // Lock-free as a sink: a held record keeps no other from passing.
  void sink_it_(const spdlog::details::log_msg& message) override {
    // The copy lets see() run without mutex_ held, so a blocked observer stops neither other
    // records nor add and remove. Its shared pointers also keep an observer alive if it is removed
    // during the call.
    std::vector<std::shared_ptr<RecordObserver>> now;
    {
      std::lock_guard lock(mutex_);
      now = observers_;
    }
    const auto level = spdlog::level::to_string_view(message.level);
    for (const auto& observer : now) {
      observer->see(std::string_view(level.data(), level.size()),
                    std::string_view(message.payload.data(), message.payload.size()));
    }
  }
  void flush_() override {}

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<RecordObserver>> observers_;
};

// The first call attaches the tap to both loggers. spdlog does not guard a logger's sink list, so
// that call must come before other threads log.
RecordTap& record_tap() {
  static auto* tap = [] {
    auto shared = std::make_shared<RecordTap>();
    mcp_processor_log().sinks().push_back(shared);
    mcp_client_log().sinks().push_back(shared);
    return new std::shared_ptr<RecordTap>(shared);  // lives for the process, as the loggers do
  }();
  return **tap;
}

}  // namespace

// Stores each record as its level, a space and the bare message, without the logger's pattern. The
// mutex is needed because records arrive on the logging threads while the test reads.
struct LogCapture::Lines final : RecordObserver {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  void see(std::string_view level, std::string_view text) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(level) + " " + std::string(text));
  }
};

LogCapture::LogCapture() : lines_(std::make_shared<Lines>()) { record_tap().add(lines_); }

LogCapture::~LogCapture() { record_tap().remove(lines_); }

bool LogCapture::contains(const std::string& level, const std::string& text) const {
  std::lock_guard lock(lines_->mutex);
  for (const std::string& line : lines_->lines) {
    // The added space makes the level match as a whole word: "err" does not find "error lost
    // peer", but "error" with "peer" does.
    if (line.starts_with(level + " ") && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Blocks any thread that logs a record starting with text until the gate opens. It never closes
// again, so later matches pass at once. An empty text matches every record.
struct HeldRecord::Gate final : RecordObserver {
  std::string text;
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void see(std::string_view, std::string_view record) override {
    if (!record.starts_with(text)) return;
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
};

HeldRecord::HeldRecord(std::string text) : gate_(std::make_shared<Gate>()) {
  // The prefix is set before the gate joins the tap, because see() reads it without a lock from
  // whichever thread logs.
  gate_->text = std::move(text);
  record_tap().add(gate_);
}

HeldRecord::~HeldRecord() {
  // Release comes first, since removal from the tap does not wake a thread already waiting in the
  // gate.
  release();
  record_tap().remove(gate_);
}

void HeldRecord::release() {
  std::lock_guard lock(gate_->mutex);
  gate_->open = true;
  gate_->opened.notify_all();
}

void McpWorld::SetUpTestSuite() {
  // gtest calls this once per suite, and the flag keeps suites that share this fixture from
  // starting the processor and tool servers twice.
  static bool started = false;
  if (started) return;
  started = true;
  static TempHome* home = new TempHome();  // both live for the process: the state keeps them
  (void)home;
  static FakeShell* app = new FakeShell();
  record_tap();  // before any thread logs
  set_state_app_handle(*app);
  start_event_processor(*app);
  mcp::set_timeouts(test_timeouts());
  ASSERT_TRUE(mcp::start_tool_servers().ok());
}

mcp::Timeouts McpWorld::test_timeouts() {
  mcp::Timeouts limits;
  limits.initialize = 20s;
  limits.list = 3s;
  limits.call = 3s;
  limits.ping = 3s;
  limits.stop = 5s;
  return limits;
}

void McpWorld::SetUp() {
  require_peers();
  // A test that shortened or lengthened a time-out leaves it to itself.
  mcp::set_timeouts(test_timeouts());
  // The state outlives each test, so configs and errors of the previous one are cleared here.
  update_state([](AppStateContext& state) {
    state.mcp_context.server_configs.clear();
    state.errors.clear();
  });
}

void McpWorld::TearDown() {
  mcp::stop_all_mcp_servers();
  // Stops handed to threads of their own (a failed server) finish shortly.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls for up to 10 seconds and leaves early once no descendant runs. The check after the loop
  // decides the result.
  while (!running_descendants().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(running_descendants().empty()) << "a server process was left running";
}

MCPServerConfig McpWorld::local_config(const std::string& key, const std::string& command,
                                       bool enabled) {
  MCPServerConfig config;
  // Each call makes a new id, so two configs with the same key still differ.
  config.id = new_uuid_v4();
  config.name = "Server " + key;
  config.key = key;
  config.kind = mcp_server_kind::Local{command, {}};
  config.enabled = enabled;
  return config;
}

MCPServerConfig McpWorld::external_config(const std::string& key, const std::string& url,
                                          bool enabled) {
  // Takes the id, name and key from local_config, then replaces its empty command with the URL.
  MCPServerConfig config = local_config(key, "", enabled);
  config.kind = mcp_server_kind::External{url};
  return config;
}

AppStateContext McpWorld::wait_for(const std::function<bool(const AppStateContext&)>& condition,
                                   const std::string& what) {
  // The 30 seconds exceed the 20 second initialize limit, so a test can still see the outcome of a
  // handshake that times out.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  AppStateContext state = get_state();
  while (!condition(state)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      // A timeout is a non-fatal failure: the caller goes on with the last state that missed the
      // condition, so its later checks may fail too.
      return state;
    }
    std::this_thread::sleep_for(10ms);
    state = get_state();
  }
  return state;
}

std::optional<MCPServerConfig> McpWorld::config_of(const AppStateContext& state,
                                                   const std::string& key) {
  // Returns a copy of the first config with that key, or nullopt if there is none.
  for (const MCPServerConfig& config : state.mcp_context.server_configs) {
    if (config.key == key) return config;
  }
  return std::nullopt;
}

AppStateContext McpWorld::wait_for_state(const std::string& key, MCPServerState wanted) {
  return wait_for(
      [&](const AppStateContext& state) {
        auto config = config_of(state, key);
        // A missing config counts as not there yet, so the wait may begin before the config is
        // added.
        return config && config->state == wanted;
      },
      key + " in state " +
          std::string(json::Enum<MCPServerState>::cases[static_cast<int>(wanted)].name));
}

std::vector<std::string> McpWorld::error_messages(const AppStateContext& state) {
  std::vector<std::string> out;
  for (const AppError& error : state.errors) out.push_back(error.message);
  return out;
}

}  // namespace dravik::testing
