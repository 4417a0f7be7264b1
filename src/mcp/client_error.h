#pragma once

// The errors of the MCP client, with their text and debug forms.

#include <optional>
#include <string>

namespace dravik::mcp {

enum class ClientErrorKind {
  McpError,            // the server answered with a JSON-RPC error object
  Transport,           // the connection or the process is gone, or a message could not pass
  UnexpectedResponse,  // an answer of another kind than the one asked for
  Cancelled,           // the request was cancelled
  Timeout,             // the server did not answer in time
};

struct ClientError {
  ClientErrorKind kind = ClientErrorKind::Transport;
  std::string detail;  // the transport's text, the timeout's text, the cancel reason
  // McpError only.
  long long code = 0;
  std::string message;
  std::optional<std::string> data;  // JSON text
};

// "Mcp error: -32601: Method not found", "Transport error: ...",
// "Unexpected response type", "task cancelled for reason ...", "Timeout: ...".
std::string client_error_text(const ClientError& error);
// McpError(...), Transport("..."), UnexpectedResponse, Cancelled { reason: ... }, Timeout("...").
std::string client_error_debug(const ClientError& error);

inline ClientError transport_error(std::string detail) {
  return ClientError{ClientErrorKind::Transport, std::move(detail)};
}

}  // namespace dravik::mcp
