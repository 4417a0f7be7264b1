/*
 * Answers requests under /api from a table of replies keyed by path, and records each request
 * before it chooses the answer, so that a stalled or unknown path is still seen. The mutex guards
 * both tables and the flag that ends the stalls.
 */
#include "support/fake_service.h"

namespace dravik::testing {

FakeService::FakeService() {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    answer(request, response);
  };
  http_.server().Post(R"(/api/.*)", handler);
  http_.server().Get(R"(/api/.*)", handler);
  http_.start();
}

FakeService::~FakeService() {
  // A stalled handler waits without a time limit, so it has to be let go before the server is
  // stopped.
  release_stalls();
  http_.stop();
}

void FakeService::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  released_.notify_all();
}

void FakeService::reply(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

SeenRequest FakeService::last(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A path that was never requested gives an empty SeenRequest.
  return seen_[path];
}

void FakeService::answer(const httplib::Request& request, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  SeenRequest& seen = seen_[request.path];
  seen.body = request.body;
  seen.has_authorization = request.has_header("Authorization");
  for (const char* name : {"Authorization", "Content-Type"}) {
    if (request.has_header(name)) seen.headers[name] = request.get_header_value(name);
  }
  auto found = replies_.find(request.path);
  if (found == replies_.end()) {
    response.status = 404;
    return;
  }
  // Copied, because the wait below gives up the mutex and a test may then replace the entry.
  FakeReply reply = found->second;
  if (reply.stall) {
    released_.wait(lock, [&] { return ending_; });
    return;
  }
  response.status = reply.status;
  if (reply.cut) {
    const std::string body = reply.body;
    // Announces 64 bytes more than it sends: a body of 10 bytes is declared as 74. The second call
    // comes with a nonzero offset and returns false, which breaks the answer off.
    response.set_content_provider(body.size() + 64, reply.content_type,
                                  [body](size_t offset, size_t, httplib::DataSink& sink) {
                                    return offset == 0 && sink.write(body.data(), body.size());
                                  });
    return;
  }
  response.set_content(reply.body, reply.content_type);
}

}  // namespace dravik::testing
