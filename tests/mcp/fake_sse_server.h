#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace dravik::testing {

// A small MCP server over SSE of our own: one stream per GET at /sse, whose
// first event is the endpoint; every POSTed request is answered on the
// stream. The switches below make it misbehave; set them before the client
// connects.
class FakeSseServer {
 public:
  // The first stream breaks off (no closing chunk) right after the handshake,
  // and later streams answer with a charset parameter.
  bool break_stream = false;
  // Every GET after the first is answered 503.
  bool refuse_reconnects = false;
  // The "retry" field of the first stream, in milliseconds.
  std::string retry = "50";
  // Sent on the stream once the client has said "notifications/initialized".
  std::string after_handshake;

  FakeSseServer();
  ~FakeSseServer();
  FakeSseServer(const FakeSseServer&) = delete;
  FakeSseServer& operator=(const FakeSseServer&) = delete;

  std::string url() const { return http_.base_url() + "/sse"; }
  int gets();
  std::vector<std::string> last_event_ids();
  // "<session> <method>" of every POST.
  std::vector<std::string> posts();

 private:
  HttpServer http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> last_event_ids_;
  std::vector<std::string> posts_;
  int gets_ = 0;
  bool stopping_ = false;
};

}  // namespace dravik::testing
