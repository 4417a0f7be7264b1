#pragma once

// A remote MCP server over HTTP and server-sent events: one GET held open as
// an event stream, whose first "endpoint" event says where each client
// message is POSTed; the server's messages arrive as events.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "mcp/transport.h"

namespace dravik::mcp {

// The wait before a reconnection for the server's latest "retry" field: at
// least a second, and at most an hour whatever the server asks, so that no
// value makes the reconnections a tight loop or a wait past any use.
std::chrono::milliseconds reconnect_delay(std::optional<std::uint64_t> retry_ms);

// Opens the stream and waits for the endpoint, at most `timeout` in all.
// Error texts: "Http error: ...", "Unexpected content type: None" or
// "Unexpected content type: Some(\"text/html\")", "SSE error: ...",
// "unexpected end of stream", "Url error: ...".
Result<std::unique_ptr<Transport>> open_sse_transport(const std::string& url,
                                                      std::chrono::milliseconds timeout);

}  // namespace dravik::mcp
