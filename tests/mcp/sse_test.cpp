// The server-sent-events transport: the real server-everything over SSE, and
// fake servers of our own for the failures of the connection.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "mcp/mcp_peers.h"
#include "mcp/mcp_world.h"
#include "mcp/processor.h"
#include "mcp/servers.h"
#include "mcp/tool_servers.h"
#include "state/state.h"
#include "support/http_server.h"
#include "support/process.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

class McpSseTest : public McpWorld {};

TEST_F(McpSseTest, ListsAndCallsTheEverythingServerOverSse) {
  int port = free_port();
  BackgroundProcess server({"env", "PORT=" + std::to_string(port), "node", everything_entry(), "sse"});
  ASSERT_TRUE(server.started()) << server.error();
  ASSERT_TRUE(wait_for_port(port, 30)) << "server-everything did not listen on " << port;

  MCPServerConfig config = external_config("remote", "http://127.0.0.1:" + std::to_string(port) + "/sse");
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionEnableTool{config.id}).ok());
  EXPECT_EQ(config_of(get_state(), "remote")->state, MCPServerState::Starting);
  wait_for_state("remote", MCPServerState::Enabled);

  conversation::ToolServers servers;
  mcp::install_mcp_tool_servers(servers);
  bool has_echo = false;
  for (const auto& tool : servers.list_tools()) has_echo |= tool.name == "echo";
  EXPECT_TRUE(has_echo);
  auto echo = servers.call_tool("remote", "echo", std::string(R"({"message":"over sse"})"));
  ASSERT_TRUE(echo.ok()) << echo.error();
  EXPECT_EQ(echo->content, R"([{"text":"Echo: over sse","type":"text"}])");
  auto unknown = servers.call_tool("remote", "no_such_tool", std::string("{}"));
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown->is_error, true);

  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDisableTool{config.id}).ok());
  EXPECT_EQ(config_of(get_state(), "remote")->state, MCPServerState::Stopping);
  wait_for_state("remote", MCPServerState::Disabled);
  EXPECT_TRUE(servers.list_tools().empty());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDeleteTool{config.id}).ok());
  EXPECT_TRUE(get_state().mcp_context.server_configs.empty());
  server.stop();
}

}  // namespace
}  // namespace dravik::testing
