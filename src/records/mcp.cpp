/*
 * Settles a server configuration's state before it is stored, and words the MCP errors in two
 * ways. The plain text joins a fixed phrase to the source's message, while the debug text shows
 * the variant's name with quoted fields. Both visit the error variant with one lambda per
 * alternative, so a new alternative does not compile until it is handled in each.
 */
#include "records/mcp_json.h"

#include "json/codec_instance.h"

namespace dravik {
namespace {

// Merges several lambdas into one callable, so that std::visit picks the lambda by the
// alternative's type.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void debug_source(std::string& out, const Error& source) {
  json::append_debug_string(out, source.message);
}

}  // namespace

// Works on its own copy, so the caller's running state is untouched. `enabled` and `state` change
// together: Starting with `enabled` false is stored as Enabled with `enabled` true. The three
// settled states pass through unchanged, Error with its text.
MCPServerConfig stored_server_config(MCPServerConfig config) {
  switch (config.state) {
    case MCPServerState::Starting:
      config.enabled = true;
      config.state = MCPServerState::Enabled;
      break;
    case MCPServerState::Stopping:
      config.enabled = false;
      config.state = MCPServerState::Disabled;
      break;
    case MCPServerState::Disabled:
    case MCPServerState::Enabled:
    case MCPServerState::Error:
      break;
  }
  return config;
}

std::string mcp_error_text(const MCPProcessorError& error) {
  return std::visit(
      Overloaded{
          [](const mcp_error::ClientNotFound& e) { return "Client not found: " + e.key; },
          [](const mcp_error::ServerStartFailed& e) {
            return "Failed to start server " + e.name + ": " + e.source.message;
          },
          [](const mcp_error::ServerDisableFailed& e) {
            return "Failed to disable server " + e.name + ": " + e.source.message;
          },
          [](const mcp_error::ToolCallFailed& e) {
            return "Tool call failed: " + e.source.message;
          },
      },
      error);
}

std::string mcp_error_debug_text(const MCPProcessorError& error) {
  std::string out;
  // Shared by the two variants with a name and a source. The name "files" and the message "no
  // port" give ServerStartFailed { name: "files", source: "no port" }.
  auto named = [&](std::string_view variant, const std::string& name, const Error& source) {
    out += variant;
    out += " { name: ";
    json::append_debug_string(out, name);
    out += ", source: ";
    debug_source(out, source);
    out += " }";
  };
  std::visit(Overloaded{
                 [&](const mcp_error::ClientNotFound& e) {
                   out += "ClientNotFound(";
                   json::append_debug_string(out, e.key);
                   out += ')';
                 },
                 [&](const mcp_error::ServerStartFailed& e) {
                   named("ServerStartFailed", e.name, e.source);
                 },
                 [&](const mcp_error::ServerDisableFailed& e) {
                   named("ServerDisableFailed", e.name, e.source);
                 },
                 [&](const mcp_error::ToolCallFailed& e) {
                   out += "ToolCallFailed(";
                   if (e.source_debug.empty()) {
                     debug_source(out, e.source);
                   } else {
                     // Already in debug form, so it is appended as it is; quoting it would escape
                     // it a second time.
                     out += e.source_debug;
                   }
                   out += ')';
                 },
             },
             error);
  return out;
}

}  // namespace dravik

DRAVIK_JSON_CODEC_DEFINE(dravik::MCPServerConfig)
DRAVIK_JSON_CODEC_DEFINE(dravik::MCPContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::MCPContextDump)
