#pragma once

// The service API on 127.0.0.1: each path answers what the test sets (a status and a body),
// or stalls until the test ends; the last request to each path is kept.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "support/http_server.h"

namespace dravik::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  bool stall = false;  // send nothing until the stalls are released
  bool cut = false;    // the headers and the body, then the connection closes short of its length
  std::string content_type = "application/json";
};

struct SeenRequest {
  std::string body;
  std::map<std::string, std::string> headers;  // those the test looks at
  bool has_authorization = false;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();

  void reply(const std::string& path, FakeReply reply);
  SeenRequest last(const std::string& path);
  // Lets every stalled answer go, as the service's end does.
  void release_stalls();
  // The service API base, ending in "/api".
  std::string base_url() const { return http_.base_url() + "/api"; }

 private:
  void answer(const httplib::Request& request, httplib::Response& response);

  std::mutex mutex_;
  std::condition_variable released_;
  bool ending_ = false;
  std::map<std::string, FakeReply> replies_;
  std::map<std::string, SeenRequest> seen_;
  HttpServer http_;
};

}  // namespace dravik::testing
