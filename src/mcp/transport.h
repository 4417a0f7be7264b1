#pragma once

// A connection to one MCP server that carries JSON-RPC messages both ways:
// a child process's standard streams, or HTTP with server-sent events.

#include <chrono>
#include <string>

#include "base/result.h"

namespace dravik::mcp {

// Longest message accepted from a server; a longer one ends the connection
// instead of growing memory without bound.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;

struct Received {
  enum class Kind { Message, End };
  Kind kind = Kind::End;
  std::string text;  // the message, or why the connection ended
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one message (compact JSON text). Safe from several threads at once.
  virtual Status send(const std::string& message, std::chrono::milliseconds timeout) = 0;
  // Waits for the next message. Called from one thread only; after an End
  // every later call gives End again.
  virtual Received receive() = 0;
  // Ends the connection: a receive in progress returns End, the server (or
  // its process group) is gone when this returns. Safe from any thread.
  virtual void close() = 0;
};

}  // namespace dravik::mcp
