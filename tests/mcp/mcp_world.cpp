#include "mcp/mcp_world.h"

#include <thread>

#include "mcp/mcp_peers.h"
#include "mcp/mcp_listener.h"
#include "mcp/servers.h"
#include "shell/fake_shell.h"
#include "state/processor.h"
#include "state/app_state_json.h"
#include "state/state.h"
#include "support/temp_home.h"

namespace dravik::testing {

using namespace std::chrono_literals;

void McpWorld::SetUpTestSuite() {
  static bool started = false;
  if (started) return;
  started = true;
  static TempHome* home = new TempHome();  // both live for the process: the state keeps them
  (void)home;
  static FakeShell* app = new FakeShell();
  set_state_app_handle(*app);
  start_processor(*app);
  mcp::Timeouts limits;
  limits.initialize = 20s;
  limits.list = 3s;
  limits.call = 3s;
  limits.stop = 5s;
  mcp::set_timeouts(limits);
  ASSERT_TRUE(mcp::start_mcp_processor().ok());
}

void McpWorld::SetUp() {
  require_peers();
  update_state([](AppStateContext& state) {
    state.mcp_context.server_configs.clear();
    state.errors.clear();
  });
}

void McpWorld::TearDown() {
  mcp::stop_all_mcp_servers();
  // Stops handed to threads of their own (a failed server) finish shortly.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!running_descendants().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(running_descendants().empty()) << "a server process was left running";
}

MCPServerConfig McpWorld::local_config(const std::string& key, const std::string& command, bool enabled) {
  MCPServerConfig config;
  config.id = new_uuid_v4();
  config.name = "Server " + key;
  config.key = key;
  config.kind = mcp_server_kind::Local{command, {}};
  config.enabled = enabled;
  return config;
}

MCPServerConfig McpWorld::external_config(const std::string& key, const std::string& url, bool enabled) {
  MCPServerConfig config = local_config(key, "", enabled);
  config.kind = mcp_server_kind::External{url};
  return config;
}

AppStateContext McpWorld::wait_for(const std::function<bool(const AppStateContext&)>& condition,
                                   const std::string& what) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  AppStateContext state = get_state();
  while (!condition(state)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return state;
    }
    std::this_thread::sleep_for(10ms);
    state = get_state();
  }
  return state;
}

std::optional<MCPServerConfig> McpWorld::config_of(const AppStateContext& state, const std::string& key) {
  for (const MCPServerConfig& config : state.mcp_context.server_configs) {
    if (config.key == key) return config;
  }
  return std::nullopt;
}

AppStateContext McpWorld::wait_for_state(const std::string& key, MCPServerState wanted) {
  return wait_for(
      [&](const AppStateContext& state) {
        auto config = config_of(state, key);
        return config && config->state == wanted;
      },
      key + " in state " + std::string(json::Enum<MCPServerState>::cases[static_cast<int>(wanted)].name));
}

std::vector<std::string> McpWorld::error_messages(const AppStateContext& state) {
  std::vector<std::string> out;
  for (const AppError& error : state.errors) out.push_back(error.message);
  return out;
}

}  // namespace dravik::testing
