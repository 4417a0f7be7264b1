#include "support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace dravik::testing {

HttpServer::HttpServer() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind an HTTP test server on 127.0.0.1");
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    finished_ = true;
  });
  // stop() only takes effect once the loop runs, so wait for it: a server stopped earlier
  // would keep its thread alive forever.
  while (!server_.is_running() && !finished_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpServer::stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace dravik::testing
