#pragma once

// The MCP tool servers the user configures, their run states, and the errors
// of the MCP feature's operations.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/api.h"
#include "json/app_error.h"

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

  friend bool operator==(const MCPServerConfig&, const MCPServerConfig&) = default;
};

struct MCPContext {
  std::vector<MCPServerConfig> server_configs;
  friend bool operator==(const MCPContext&, const MCPContext&) = default;
};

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
};
}  // namespace mcp_error

using MCPProcessorError = std::variant<mcp_error::ClientNotFound, mcp_error::ServerStartFailed,
                                       mcp_error::ServerDisableFailed, mcp_error::ToolCallFailed>;

// "Client not found: {}", "Failed to start server {}: {}", ...
std::string mcp_error_text(const MCPProcessorError& error);
// For log lines: ClientNotFound("key"), ServerStartFailed { name: "n", source: "..." }, ...
std::string mcp_error_debug_text(const MCPProcessorError& error);

}  // namespace dravik

namespace dravik::json {

template <>
struct Record<mcp_server_kind::Local> {
  static constexpr std::string_view name = "Local";
  static constexpr auto fields =
      std::make_tuple(field("command", &mcp_server_kind::Local::command),
                      field("env_vars", &mcp_server_kind::Local::env_vars).secret_values());
};
template <>
struct Record<mcp_server_kind::External> {
  static constexpr std::string_view name = "External";
  static constexpr auto fields = std::make_tuple(field("url", &mcp_server_kind::External::url).url());
};
template <>
struct VariantEnum<MCPServerKind> {
  static constexpr std::string_view name = "MCPServerKind";
  static constexpr EnumForm form = EnumForm::External;
};

template <>
struct Enum<MCPServerState> {
  static constexpr std::string_view name = "MCPServerState";
  static constexpr std::array cases = {
      EnumCase<MCPServerState>{MCPServerState::Disabled, "Disabled"},
      EnumCase<MCPServerState>{MCPServerState::Starting, "Starting"},
      EnumCase<MCPServerState>{MCPServerState::Enabled, "Enabled"},
      EnumCase<MCPServerState>{MCPServerState::Stopping, "Stopping"},
      EnumCase<MCPServerState>{MCPServerState::Error, "Error"}};
};

template <>
struct Record<MCPServerConfig> {
  using T = MCPServerConfig;
  static constexpr std::string_view name = "MCPServerConfig";
  // A configuration from the page may come without an id; it gets a new one.
  // An absent state is Disabled (the enum's first value).
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id).or_default(&new_uuid_v4), field("name", &T::name), field("key", &T::key),
      field("description", &T::description), field("kind", &T::kind), field("enabled", &T::enabled),
      field("state", &T::state).or_empty());
};

template <>
struct Record<MCPContext> {
  static constexpr std::string_view name = "MCPContext";
  static constexpr auto fields =
      std::make_tuple(field("server_configs", &MCPContext::server_configs));
};

template <>
struct Record<MCPContextDump> {
  static constexpr std::string_view name = "MCPContextDump";
  static constexpr auto fields =
      std::make_tuple(field("server_configs", &MCPContextDump::server_configs).or_empty());
};

}  // namespace dravik::json

// Instantiated once, in mcp.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::MCPServerConfig);
DRAVIK_JSON_CODEC_DECLARE(dravik::MCPContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::MCPContextDump);
