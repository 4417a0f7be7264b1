// The server-sent-events transport: the real server-everything over SSE, and
// fake servers of our own for the failures of the connection.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "mcp/mcp_peers.h"
#include "mcp/mcp_world.h"
#include "mcp/mcp_listener.h"
#include "mcp/servers.h"
#include "app/mcp_tool_servers.h"
#include "state/state.h"
#include "support/http_server.h"
#include "support/process.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

class McpSseTest : public McpWorld {};

// A small MCP server over SSE of our own: one stream per GET, whose first
// event is the endpoint; every POSTed request is answered on the stream.
// With `break_stream` the first stream breaks off (no closing chunk) right
// after the handshake, and later streams answer with a charset parameter.
class FakeSseServer {
 public:
  bool break_stream = false;

  FakeSseServer() {
    http_.server().Get("/sse", [this](const httplib::Request& request, httplib::Response& response) {
      int number = 0;
      {
        std::lock_guard lock(mutex_);
        number = ++gets_;
        last_event_ids_.push_back(request.get_header_value("Last-Event-ID"));
      }
      std::string type = number == 1 ? "text/event-stream" : "text/event-stream; charset=utf-8";
      response.set_chunked_content_provider(type, [this, number](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          std::string start = number == 1 ? "event: message\ndata: {\"before\":1}\n\nid: 7\nretry: 50\nevent: endpoint\ndata: /post?session=1\n\n"
                                          : ": reconnected\n\n";
          return sink.write(start.data(), start.size());
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !queue_.empty() || stopping_; });
        if (stopping_) {
          sink.done();
          return true;
        }
        while (!queue_.empty()) {
          std::string item = std::move(queue_.front());
          queue_.pop_front();
          if (item == "BREAK") return false;
          if (!sink.write(item.data(), item.size())) return false;
        }
        return true;
      });
    });
    http_.server().Post("/post", [this](const httplib::Request& request, httplib::Response& response) {
      auto message = nlohmann::json::parse(request.body, nullptr, false);
      std::string method = message.value("method", "");
      std::lock_guard lock(mutex_);
      posts_.push_back(request.get_param_value("session") + " " + method);
      auto answer = [&](const nlohmann::json& result) {
        queue_.push_back("event: message\ndata: " +
                         nlohmann::json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump() + "\n\n");
      };
      if (method == "initialize") {
        answer({{"protocolVersion", "2024-11-05"}, {"capabilities", nlohmann::json::object()},
                {"serverInfo", {{"name", "fake"}, {"version", "1"}}}});
      } else if (method == "notifications/initialized" && break_stream) {
        queue_.push_back("BREAK");
      } else if (method == "tools/list") {
        answer({{"tools", {{{"name", "t"}, {"inputSchema", {{"type", "object"}}}}}}});
      }
      changed_.notify_all();
      response.status = 202;
    });
    http_.start();
  }
  ~FakeSseServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    http_.stop();
  }

  std::string url() const { return http_.base_url() + "/sse"; }
  std::vector<std::string> last_event_ids() {
    std::lock_guard lock(mutex_);
    return last_event_ids_;
  }
  std::vector<std::string> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  HttpServer http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> last_event_ids_;
  std::vector<std::string> posts_;
  int gets_ = 0;
  bool stopping_ = false;
};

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
  http.server().Post("/post", [](const httplib::Request&, httplib::Response& response) { response.status = 202; });
  http.start();
  const std::string base = http.base_url();
  struct Row {
    std::string url;
    std::string error;
  };
  const Row rows[] = {
      {base + "/missing", "Failed to start server k: Http error: the server answered 404 Not Found"},
      {base + "/html", "Failed to start server k: Unexpected content type: Some(\"text/html\")"},
      {base + "/short", "Failed to start server k: unexpected end of stream"},
      {base + "/silent", "Failed to start server k: IO error: expect initialize response"},
      {"localhost/sse", "Failed to start server k: Http error: relative URL without a base"},
      {base.substr(7) + "/sse", "Failed to start server k: Http error: invalid URL syntax at character 10"},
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
  while (tools.empty() && std::chrono::steady_clock::now() - started < 20s) tools = mcp::list_mcp_tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].tool.name, "t");
  EXPECT_EQ(fake.last_event_ids(), (std::vector<std::string>{"", "7"}));
  // Events before the endpoint are no messages; every POST goes to the endpoint it named.
  for (const std::string& post : fake.posts()) EXPECT_TRUE(post.starts_with("1 ")) << post;
  EXPECT_EQ(mcp::disable_mcp_server("fake"), std::nullopt);
}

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
