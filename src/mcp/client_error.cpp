/*
 * Renders a ClientError in two forms, chosen by its kind: client_error_text gives a readable
 * message, and client_error_debug a structured form with escaped strings and explicit Some/None
 * for optional parts. Neither changes the error.
 */
#include "mcp/client_error.h"

#include <fmt/format.h>

#include "json/text_writer.h"

namespace dravik::mcp {
namespace {

std::string quoted(const std::string& text) {
  std::string out;
  json::append_debug_string(out, text);
  return out;
}

}  // namespace

std::string client_error_text(const ClientError& error) {
  switch (error.kind) {
    case ClientErrorKind::McpError: {
      // Code -32601 with "Method not found" gives "Mcp error: -32601: Method not found"; any data
      // follows directly in parentheses.
      std::string text = fmt::format("Mcp error: {}: {}", error.code, error.message);
      if (error.data) text += "(" + *error.data + ")";
      return text;
    }
    case ClientErrorKind::Transport:
      return "Transport error: " + error.detail;
    case ClientErrorKind::UnexpectedResponse:
      return "Unexpected response type";
    case ClientErrorKind::Cancelled:
      // An empty detail means that no reason was given; the debug form shows it as None.
      return "task cancelled for reason " + (error.detail.empty() ? "<unknown>" : error.detail);
    case ClientErrorKind::Timeout:
      return "Timeout: " + error.detail;
  }
  // Reached only by a value outside the enumerators above.
  return {};
}

std::string client_error_debug(const ClientError& error) {
  switch (error.kind) {
    case ClientErrorKind::McpError:
      // Doubled braces print as single ones in fmt. The data goes in unquoted, as the client
      // stores it as JSON text already.
      return fmt::format("McpError(ErrorData {{ code: ErrorCode({}), message: {}, data: {} }})",
                         error.code, quoted(error.message),
                         error.data ? "Some(" + *error.data + ")" : std::string("None"));
    case ClientErrorKind::Transport:
      return "Transport(" + quoted(error.detail) + ")";
    case ClientErrorKind::UnexpectedResponse:
      return "UnexpectedResponse";
    case ClientErrorKind::Cancelled:
      return "Cancelled { reason: " +
             (error.detail.empty() ? std::string("None") : "Some(" + quoted(error.detail) + ")") +
             " }";
    case ClientErrorKind::Timeout:
      return "Timeout(" + quoted(error.detail) + ")";
  }
  return {};
}

}  // namespace dravik::mcp
