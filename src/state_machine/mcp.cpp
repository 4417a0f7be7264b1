/*
 * Turns MCP errors and server settings into text. An error has two forms, a plain sentence and a
 * debug text with the variant and its fields. Both visit the error with one lambda per
 * alternative, so an alternative without a matching lambda does not compile. The server text masks
 * environment values and the user part of a URL.
 */
#include "state_machine/mcp.h"

#include "state_machine/redact.h"

namespace dravik {
namespace {

// Inherits the call operators of the lambdas and brings them into one scope, so overload
// resolution picks by the alternative held. Without the using line the call would be ambiguous
// between the bases.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Gives the quoted message alone, with no type name around it.
void debug_source(std::string& out, const Error& source) {
  json::append_debug_string(out, source.message);
}

}  // namespace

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
  // The shared shape of the two server variants: name "files" with message "denied" gives
  // ServerStartFailed { name: "files", source: "denied" }.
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
                   debug_source(out, e.source);
                   out += ')';
                 },
             },
             error);
  return out;
}

}  // namespace dravik

namespace dravik::json {

void debug_mcp_server_kind(std::string& out, const MCPServerKind& v) {
  if (const auto* local = std::get_if<mcp_server_kind::Local>(&v)) {
    out += "Local { command: ";
    append_debug_string(out, local->command);
    out += ", env_vars: {";
    bool first = true;
    for (const auto& [name, value] : local->env_vars) {
      if (!first) out += ", ";
      first = false;
      append_debug_string(out, name);
      out += ": ";
      // The variable's name stays readable; the mask takes the place of its value.
      out += kCredentialMask;
    }
    out += "} }";
    return;
  }
  // Local has returned by now. std::get throws on an alternative other than External, so a further
  // kind needs its own branch above.
  out += "External { url: ";
  append_debug_url(out, std::get<mcp_server_kind::External>(v).url);
  out += " }";
}

}  // namespace dravik::json
