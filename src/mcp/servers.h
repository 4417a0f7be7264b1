#pragma once

// The running MCP clients, one entry per started server in start order, and
// the operations on them: start, stop, tool listing and tool calls. The
// registry's lock is held only to append, take out or copy entries, never
// while a server is asked anything.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "mcp/client.h"
#include "records/mcp.h"

namespace dravik::mcp {

// How long one server may take. A start that takes longer fails; a listing
// or a call that takes longer fails alone, and the server is given up (marked
// Error and stopped) only when the ping that follows goes unanswered too.
struct Timeouts {
  std::chrono::milliseconds initialize{
      30'000};                              // process or connection up to the initialize answer
  std::chrono::milliseconds list{15'000};   // every page of one server's tool list
  std::chrono::milliseconds call{120'000};  // one tool call
  std::chrono::milliseconds ping{10'000};   // the ping after a listing or call went unanswered
  std::chrono::milliseconds stop{5'000};    // a client winding down after the cancel
};
Timeouts timeouts();
void set_timeouts(Timeouts timeouts);  // tests shorten them

// Told when a running server's connection fails by itself (it exited, crashed,
// sent an oversized message or stopped answering), with the server's key
// and the reason in words a user understands. Runs on a thread of the client's;
// it must not wait for the server.
using ServerFailureHandler = std::function<void(const std::string& key, const std::string& reason)>;
void set_server_failure_handler(ServerFailureHandler handler);

// One element of a snapshot of the registry.
struct MCPClientHandle {
  std::string key;
  std::shared_ptr<Client> client;
};

struct ListedTool {
  std::string client_name;
  Tool tool;
};

// Each operation gives no value on success, else its error.
// Starts the server, completes the handshake and registers the client.
// Errors are ServerStartFailed with the key as the name.
std::optional<MCPProcessorError> start_mcp_server(MCPServerConfig config);
// Starts the server of the configuration with that key in the state.
std::optional<MCPProcessorError> enable_mcp_server(const std::string& key);
// Takes every client of the key out of the registry and stops it; succeeds
// when none runs.
std::optional<MCPProcessorError> disable_mcp_server(const std::string& key);

// Whether a client runs under `key`. A server that failed is taken out of the
// registry before its failure is reported.
bool mcp_server_running(const std::string& key);

std::vector<MCPClientHandle> snapshot_mcp_clients();
// The tools of every running server, a server that fails left out.
std::vector<ListedTool> list_mcp_tools();
// One call through the first client registered under `client_name`.
std::variant<CallToolResult, MCPProcessorError> call_mcp_tool(
    const std::string& client_name, const std::string& tool_name,
    const std::optional<nlohmann::json>& arguments);

// Stops every running client; for the exit path and tests.
void stop_all_mcp_servers();

}  // namespace dravik::mcp
