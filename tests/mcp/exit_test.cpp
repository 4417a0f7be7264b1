// The exit's kill switch ends every child of the application at once, the
// MCP servers among them. A program of its own: the switch cannot be undone.

#include <gtest/gtest.h>

#include <thread>

#include "log/modules.h"
#include "mcp/mcp_listener.h"
#include "mcp/mcp_peers.h"
#include "mcp/mcp_world.h"
#include "platform/process_tree.h"
#include "state/state.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

// Servers ended by our own kill switch, running or still starting, are no
// failure: nothing is logged as an error, and no state or message tells the
// user they failed.
TEST_F(McpWorld, ServersEndedByTheExitAreNoFailure) {
  LogCapture records;
  MCPServerConfig running = local_config("running", hostile_command("paged"), true);
  MCPServerConfig starting = local_config("starting", hostile_command("stall-init"), true);
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{running}).ok());
  wait_for_state("running", MCPServerState::Enabled);
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{starting}).ok());
  ASSERT_EQ(config_of(get_state(), "starting")->state, MCPServerState::Starting);

  auto killed = platform::kill_process_tree(::getpid());
  ASSERT_TRUE(killed.ok()) << killed.error();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(records.contains("info", "Server running ended with the application") &&
           records.contains("info", "Server starting ended with the application")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(records.contains("info", "Server running ended with the application"));
  EXPECT_TRUE(records.contains("info", "Server starting ended with the application"));
  EXPECT_FALSE(records.contains("error", "stopped working"));
  EXPECT_FALSE(records.contains("error", "Failed to enable tool"));
  AppStateContext state = get_state();
  EXPECT_TRUE(state.errors.empty()) << state.errors[0].message;
  EXPECT_EQ(config_of(state, "running")->state, MCPServerState::Enabled);
  EXPECT_NE(config_of(state, "starting")->state, MCPServerState::Error);
}

}  // namespace
}  // namespace dravik::testing
