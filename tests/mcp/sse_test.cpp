// The server-sent-events transport: the real server-everything over SSE, and
// fake servers of our own for the failures of the connection.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/mcp_tool_servers.h"
#include "llm/sse.h"
#include "log/modules.h"
#include "mcp/fake_sse_server.h"
#include "mcp/mcp_listener.h"
#include "mcp/mcp_peers.h"
#include "mcp/mcp_world.h"
#include "mcp/servers.h"
#include "state/state.h"
#include "support/http_server.h"
#include "support/process.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

class McpSseTest : public McpWorld {};

std::string start_error(const std::string& url) {
  auto error = mcp::start_mcp_server(McpWorld::external_config("k", url));
  return error ? mcp_error_text(*error) : "started";
}

TEST_F(McpSseTest, ConnectionFailuresSayWhatWentWrong) {
  HttpServer http;
  auto stream = [](std::string body) {
    return [body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "text/event-stream");
    };
  };
  http.server().Get("/html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<p>hi</p>", "text/html");
  });
  http.server().Get("/short", stream("event: message\ndata: {}\n\n"));
  http.server().Get("/silent", stream("event: endpoint\ndata: /post\n\n"));
  http.server().Post(
      "/post", [](const httplib::Request&, httplib::Response& response) { response.status = 202; });
  http.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/elsewhere/sse");
  });
  http.start();
  const std::string base = http.base_url();
  struct Row {
    std::string url;
    std::string error;
  };
  const Row rows[] = {
      {base + "/missing",
       "Failed to start server k: Http error: the server answered 404 Not Found"},
      {base + "/html", "Failed to start server k: Unexpected content type: Some(\"text/html\")"},
      // A redirect is not followed; the user learns where it leads.
      {base + "/moved",
       "Failed to start server k: Http error: the server answered 302 Found, a redirect to "
       "/elsewhere/sse; use that "
       "address instead"},
      {base + "/short", "Failed to start server k: unexpected end of stream"},
      {base + "/silent", "Failed to start server k: IO error: expect initialize response"},
      {"localhost/sse", "Failed to start server k: Http error: relative URL without a base"},
      {base.substr(7) + "/sse",
       "Failed to start server k: Http error: invalid URL syntax at character 10"},
  };
  for (const Row& row : rows) EXPECT_EQ(start_error(row.url), row.error) << row.url;
  EXPECT_TRUE(mcp::snapshot_mcp_clients().empty());
}

TEST_F(McpSseTest, AStreamThatBreaksIsReopenedWithTheLastEventId) {
  FakeSseServer fake;
  fake.break_stream = true;
  ASSERT_EQ(mcp::start_mcp_server(external_config("fake", fake.url())), std::nullopt);
  // The first stream broke after the handshake; the listing's answer comes on the second.
  auto started = std::chrono::steady_clock::now();
  std::vector<mcp::ListedTool> tools;
  while (tools.empty() && std::chrono::steady_clock::now() - started < 20s)
    tools = mcp::list_mcp_tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].tool.name, "t");
  EXPECT_EQ(fake.last_event_ids(), (std::vector<std::string>{"", "7"}));
  // Events before the endpoint are no messages; every POST goes to the endpoint it named.
  for (const std::string& post : fake.posts()) EXPECT_TRUE(post.starts_with("1 ")) << post;
  EXPECT_EQ(mcp::disable_mcp_server("fake"), std::nullopt);
}

// However large a "retry" field, a stream that broke is tried again after a
// bounded wait, not in a tight loop; the reader keeps an oversized number as
// the largest one instead of wrapping it round to a small one.
TEST_F(McpSseTest, AHugeRetryFieldDoesNotTurnTheReconnectionsIntoATightLoop) {
  llm::SseReader reader(true);
  std::deque<llm::SseItem> items;
  reader.feed("retry: 99999999999999999999999\ndata: x\n\n", items);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].ok());
  EXPECT_EQ(items[0]->retry, std::numeric_limits<std::uint64_t>::max());

  FakeSseServer fake;
  fake.break_stream = true;
  fake.refuse_reconnects = true;
  fake.retry = "9223372036854775807";
  ASSERT_EQ(mcp::start_mcp_server(external_config("far", fake.url())), std::nullopt);
  std::this_thread::sleep_for(2s);
  // The first GET, and at most one reconnection attempt.
  EXPECT_LE(fake.gets(), 2);
  EXPECT_EQ(mcp::disable_mcp_server("far"), std::nullopt);
}

// A message on the stream that is no JSON-RPC message is logged as the
// transport's log says and skipped; reading goes on.
TEST_F(McpSseTest, AMessageThatIsNoJsonRpcIsLoggedAndSkipped) {
  LogCapture client_records;
  FakeSseServer fake;
  fake.after_handshake = "event: message\ndata: {\"not\":\"json-rpc\"}\n\n";
  ASSERT_EQ(mcp::start_mcp_server(external_config("odd", fake.url())), std::nullopt);
  auto tools = mcp::list_mcp_tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_TRUE(client_records.contains("error", "failed to parse json rpc request"));
  EXPECT_FALSE(client_records.contains("error", "failed to parse json rpc message"));
  EXPECT_EQ(mcp::disable_mcp_server("odd"), std::nullopt);
}

TEST_F(McpSseTest, ListsAndCallsTheEverythingServerOverSse) {
  int port = free_port();
  BackgroundProcess server(
      {"env", "PORT=" + std::to_string(port), "node", everything_entry(), "sse"});
  ASSERT_TRUE(server.started()) << server.error();
  ASSERT_TRUE(wait_for_port(port, 30)) << "server-everything did not listen on " << port;

  MCPServerConfig config =
      external_config("remote", "http://127.0.0.1:" + std::to_string(port) + "/sse");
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
