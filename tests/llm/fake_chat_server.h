#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/http_server.h"

namespace dravik::llm::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;          // the raw bytes as sent
};

// One write of the answer's body, made after a pause.
struct Write {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

enum class Ending {
  Close,     // the body ends properly
  Drop,      // the connection is cut without ending the body
  StayOpen,  // nothing more is sent and the connection stays open until the server stops
};

struct Answer {
  int status = 200;
  std::string content_type = "text/event-stream";
  // The head is held back until the server stops: a peer that never answers.
  bool never_answer = false;
  std::vector<Write> writes;
  Ending ending = Ending::Close;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
};

// An OpenAI-compatible chat endpoint on 127.0.0.1 and a free port. It records
// every request and answers each with the scripted answer, written as raw
// body bytes in chunked transfer encoding.
class FakeChatServer {
 public:
  FakeChatServer();
  ~FakeChatServer();

  void answer_with(Answer answer);
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  // Sleeps for `delay` or until the server stops; false once it stops.
  bool pause(std::chrono::milliseconds delay);

  dravik::testing::HttpServer http_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  Answer answer_;
  std::vector<RecordedRequest> requests_;
};

// Text of one event carrying `data`.
std::string sse(const std::string& data);

}  // namespace dravik::llm::testing
