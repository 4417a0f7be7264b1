#pragma once

// Our MCP client (JSON-RPC 2.0, protocol version "2024-11-05"): the
// handshake, one reader thread per connection that matches answers to
// requests and answers the server's own requests, and requests from any
// number of threads at once.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "mcp/client_error.h"
#include "mcp/transport.h"

namespace dravik::mcp {

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kClientName = "dravik-mcp-client";
inline constexpr std::string_view kClientVersion = "0.1.0";

template <class T>
struct Answer {
  std::optional<T> value;
  std::optional<ClientError> error;
  bool ok() const { return value.has_value(); }
};

// One tool as "tools/list" describes it.
struct Tool {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json input_schema;  // an object
};

// What "tools/call" answered: the content list as received, and "isError"
// only when the server sent it.
struct CallToolResult {
  nlohmann::json content;  // an array
  std::optional<bool> is_error;
};

class Client {
 public:
  // Called at most once, from the reader thread or a thread of the client's,
  // when the connection fails without stop(): the server closed it, crashed,
  // sent an oversized message, or left a request and then a ping unanswered.
  // It must return quickly.
  using FailureHandler = std::function<void(const std::string& reason)>;

  // Runs the handshake over `transport`: "initialize", whose answer must be
  // the first message and carry an initialize result, then
  // "notifications/initialized". On failure the transport is closed (a local
  // server's process group is killed) and the text says why.
  // `ping_timeout` bounds the ping that follows a request left unanswered.
  static Result<std::shared_ptr<Client>> connect(
      std::unique_ptr<Transport> transport, std::chrono::milliseconds timeout,
      std::chrono::milliseconds ping_timeout = std::chrono::seconds(10));
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void set_failure_handler(FailureHandler handler);

  // One request; its answer's "result", or the error. A request left
  // unanswered fails alone (Timeout); the server is given up only when a ping
  // then goes unanswered too.
  Answer<nlohmann::json> request(const std::string& method, nlohmann::json params,
                                 std::chrono::milliseconds timeout);
  // Every page of "tools/list", following "nextCursor"; each page gets `timeout`.
  Answer<std::vector<Tool>> list_all_tools(std::chrono::milliseconds timeout);
  Answer<CallToolResult> call_tool(const std::string& name,
                                   const std::optional<nlohmann::json>& arguments,
                                   std::chrono::milliseconds timeout);

  // Ends the connection and waits at most `timeout` for the reader thread;
  // outstanding requests fail. False when the thread did not end in time.
  bool stop(std::chrono::milliseconds timeout);

  struct Session;

 private:
  explicit Client(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // `timeout` is the whole operation's, for the message when the deadline passes.
  Answer<nlohmann::json> request_until(const std::string& method, nlohmann::json params,
                                       std::chrono::steady_clock::time_point deadline,
                                       std::chrono::milliseconds timeout);
  std::shared_ptr<Session> session_;
};

}  // namespace dravik::mcp
