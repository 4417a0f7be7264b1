#pragma once

// The MCP tool servers the user configures, their run states, and the errors
// of the MCP feature's operations.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace dravik {

namespace mcp_server_kind {
// A child process started from `command` with `env_vars` in its environment.
struct Local {
  std::string command;
  std::map<std::string, std::string> env_vars;
  friend bool operator==(const Local&, const Local&) = default;
};
// A remote server reached over server-sent events.
struct External {
  std::string url;
  friend bool operator==(const External&, const External&) = default;
};
}  // namespace mcp_server_kind

using MCPServerKind = std::variant<mcp_server_kind::Local, mcp_server_kind::External>;

enum class MCPServerState : std::uint8_t { Disabled, Starting, Enabled, Stopping, Error };

struct MCPServerConfig {
  std::string id;  // a new UUID when a configuration arrives without one
  std::string name;
  std::string key;  // unique among the configurations; names the server's client
  std::string description;
  MCPServerKind kind;
  bool enabled = false;  // started with the application
  MCPServerState state = MCPServerState::Disabled;
  // Why the server is in Error, as the person reads it; absent in every other state.
  std::optional<std::string> error;

  friend bool operator==(const MCPServerConfig&, const MCPServerConfig&) = default;
};

struct MCPContext {
  std::vector<MCPServerConfig> server_configs;
  friend bool operator==(const MCPContext&, const MCPContext&) = default;
};

// A configuration as it is stored. Nothing runs when the application starts,
// so a start or a stop under way is stored as the outcome the user asked for:
// Starting as Enabled (and enabled), Stopping as Disabled (and not enabled).
MCPServerConfig stored_server_config(MCPServerConfig config);

struct MCPContextDump {
  std::vector<MCPServerConfig> server_configs;
  friend bool operator==(const MCPContextDump&, const MCPContextDump&) = default;
};

namespace mcp_error {
struct ClientNotFound {
  std::string key;
};
struct ServerStartFailed {
  std::string name;
  Error source;
};
struct ServerDisableFailed {
  std::string name;  // the key of the server being stopped
  Error source;
};
struct ToolCallFailed {
  Error source;
  std::string source_debug;  // the source's own debug form; empty: its text, quoted
};
}  // namespace mcp_error

using MCPProcessorError = std::variant<mcp_error::ClientNotFound, mcp_error::ServerStartFailed,
                                       mcp_error::ServerDisableFailed, mcp_error::ToolCallFailed>;

// "Client not found: {}", "Failed to start server {}: {}", ...
std::string mcp_error_text(const MCPProcessorError& error);
// For log lines: ClientNotFound("key"), ServerStartFailed { name: "n", source: "..." }, ...
std::string mcp_error_debug_text(const MCPProcessorError& error);

}  // namespace dravik
