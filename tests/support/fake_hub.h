#pragma once

// The model hub as its clients meet it: HEAD of "/<repo>/resolve/main/<file>" answers with a
// redirect that carries the file's commit, size and SHA-256 (X-Repo-Commit, X-Linked-Size,
// X-Linked-Etag), and the content address answers Range requests with 206. It can misbehave
// on request: answer an error status, stall or break off mid-body, announce a wrong checksum.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace dravik::testing {

struct HubRequest {
  std::string method;
  std::string path;
  std::string range;
};

struct HubFile {
  std::string bytes;
  std::string commit = "0123abcd";
  std::optional<std::string> announced_sha256;  // default: the real one
  std::optional<std::uint64_t> announced_size;  // default: the real one
  std::optional<int> head_status;               // answer HEAD with this status instead
  std::optional<int> content_status;            // answer the content GET with this status
  // Break the connection after this many body bytes of the next content answer(s).
  std::optional<std::size_t> drop_after;
  // Send this many body bytes, then nothing until the hub is released.
  std::optional<std::size_t> stall_after;
  // Answer this many content GETs with 429 Too Many Requests first, with this Retry-After
  // (none: no such header).
  int busy_answers = 0;
  std::optional<std::string> retry_after;
};

class FakeHub {
 public:
  FakeHub();
  ~FakeHub();

  void put(const std::string& repository, const std::string& file_name, HubFile file);
  // Changes a served file in place.
  void change(const std::string& repository, const std::string& file_name,
              const std::function<void(HubFile&)>& edit);
  std::vector<HubRequest> requests();
  std::string base_url() const { return http_.base_url(); }
  // Lets stalled answers end.
  void release();

  static std::string sha256_hex(const std::string& bytes);

 private:
  void serve_metadata(const httplib::Request& request, httplib::Response& response);
  void serve_content(const httplib::Request& request, httplib::Response& response);

  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, HubFile> files_;  // "<repo>/<file>"
  std::vector<HubRequest> requests_;
  HttpServer http_;
};

}  // namespace dravik::testing
