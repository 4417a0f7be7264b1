/*
 * Records each request and plays back a scripted answer, chunk by chunk. A handler copies the
 * script under the mutex and then writes without holding it. Stalled handlers wait on a condition
 * variable that the destructor signals before it stops the server.
 */
#include "fake_chat_server.h"

namespace dravik::llm::testing {

FakeChatServer::FakeChatServer() {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  http_.server().Post(".*", handler);
  http_.server().Get(".*", handler);
  http_.start();
}

FakeChatServer::~FakeChatServer() {
  {
    // Setting the flag under the mutex keeps a handler from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Stalled answers are released first: stopping waits for every handler.
  stopping_changed_.notify_all();
  http_.stop();
}

void FakeChatServer::answer_with(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::string FakeChatServer::base_url() const { return http_.base_url(); }

std::vector<RecordedRequest> FakeChatServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeChatServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // Yields true when the full delay passed and false when the server is stopping.
  return !stopping_changed_.wait_for(lock, delay, [&] { return stopping_; });
}

void FakeChatServer::handle(const httplib::Request& request, httplib::Response& response) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.path, request.headers, request.body});
    answer = answer_;
  }
  if (answer.never_answer) {
    std::unique_lock lock(mutex_);
    stopping_changed_.wait(lock, [&] { return stopping_; });
    return;
  }
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  // The provider runs after this function has returned, so it holds its own copy of the answer.
  response.set_chunked_content_provider(
      answer.content_type, [this, answer](std::size_t, httplib::DataSink& sink) {
        for (const auto& write : answer.writes) {
          if (write.delay.count() > 0 && !pause(write.delay)) return false;
          // An empty chunk would end the body early.
          if (!write.bytes.empty() && !sink.write(write.bytes.data(), write.bytes.size()))
            return false;
        }
        switch (answer.ending) {
          case Ending::Close:
            sink.done();
            return true;
          // Returning false cuts the connection without the final chunk that done() would send.
          case Ending::Drop:
            return false;
          case Ending::StayOpen:
            pause(std::chrono::hours(1));
            return false;
        }
        return false;
      });
}

std::string sse(const std::string& data) { return "data: " + data + "\n\n"; }

}  // namespace dravik::llm::testing
