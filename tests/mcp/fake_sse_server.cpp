/*
 * Plays an MCP server whose answers travel on another connection than the requests. The POST
 * handler records each message and queues the answer as a finished event, and the content provider
 * of the open GET stream wakes up and writes the queue out. One mutex guards the queue, the
 * records and the stop flag shared by these handlers, the accessors and the destructor.
 */
#include "mcp/fake_sse_server.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace dravik::testing {

FakeSseServer::FakeSseServer() {
  http_.server().Get("/sse", [this](const httplib::Request& request, httplib::Response& response) {
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      // Each stream keeps its own number, so the first one behaves differently from the reconnects
      // however many follow.
      number = ++gets_;
      // Recorded before the refusal below, so refused reconnects count too. A missing header is
      // stored as an empty string.
      last_event_ids_.push_back(request.get_header_value("Last-Event-ID"));
    }
    if (number > 1 && refuse_reconnects) {
      response.status = 503;
      return;
    }
    std::string type = number == 1 ? "text/event-stream" : "text/event-stream; charset=utf-8";
    response.set_chunked_content_provider(
        type, [this, number](std::size_t offset, httplib::DataSink& sink) {
          // The library calls the provider repeatedly with the number of bytes sent so far, so the
          // opening text goes out once. On the first stream a message event precedes the endpoint,
          // and the client has to read past it.
          if (offset == 0) {
            std::string start =
                number == 1 ? "event: message\ndata: {\"before\":1}\n\nid: 7\nretry: " + retry +
                                  "\nevent: endpoint\ndata: /post?session=1\n\n"
                            : ": reconnected\n\n";
            return sink.write(start.data(), start.size());
          }
          std::unique_lock lock(mutex_);
          // The limit hands control back to the library every 100 ms even when nothing is queued.
          changed_.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return !queue_.empty() || stopping_; });
          if (stopping_) {
            sink.done();
            return true;
          }
          while (!queue_.empty()) {
            std::string item = std::move(queue_.front());
            queue_.pop_front();
            // Returning false cuts the connection, whereas sink.done() above ends the stream
            // properly. Items behind the marker stay queued for the next stream.
            if (item == "BREAK") return false;
            if (!sink.write(item.data(), item.size())) return false;
          }
          return true;
        });
  });
  http_.server().Post(
      "/post", [this](const httplib::Request& request, httplib::Response& response) {
        auto message = nlohmann::json::parse(request.body, nullptr, false);
        std::string method = message.value("method", "");
        std::lock_guard lock(mutex_);
        posts_.push_back(request.get_param_value("session") + " " + method);
        auto answer = [&](const nlohmann::json& result) {
          queue_.push_back(
              "event: message\ndata: " +
              nlohmann::json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump() +
              "\n\n");
        };
        if (method == "initialize") {
          answer({{"protocolVersion", "2024-11-05"},
                  {"capabilities", nlohmann::json::object()},
                  {"serverInfo", {{"name", "fake"}, {"version", "1"}}}});
        } else if (method == "notifications/initialized") {
          // Queued ahead of the marker, so the client still receives it before the break.
          if (!after_handshake.empty()) queue_.push_back(after_handshake);
          if (break_stream) queue_.push_back("BREAK");
        } else if (method == "tools/list") {
          answer({{"tools", {{{"name", "t"}, {"inputSchema", {{"type", "object"}}}}}}});
        } else if (method == "ping") {
          answer(nlohmann::json::object());
        }
        changed_.notify_all();
        // Only acknowledges the message; a result arrives on the stream.
        response.status = 202;
      });
  http_.start();
}

// The flag makes open streams finish by themselves before the server is stopped. The lock is
// released first because the providers need it to see the flag.
FakeSseServer::~FakeSseServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  http_.stop();
}

int FakeSseServer::gets() {
  std::lock_guard lock(mutex_);
  return gets_;
}

std::vector<std::string> FakeSseServer::last_event_ids() {
  std::lock_guard lock(mutex_);
  return last_event_ids_;
}

std::vector<std::string> FakeSseServer::posts() {
  std::lock_guard lock(mutex_);
  return posts_;
}

}  // namespace dravik::testing
