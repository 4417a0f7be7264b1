/*
 * Runs an HTTP server on a background thread: the constructor takes the port, start() launches the
 * accept loop, and stop() ends it and joins. free_port() works on a plain socket instead and hands
 * back a number it no longer holds.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Set however the loop ends, so a failed listen also releases the wait in start().
    finished_ = true;
  });
  // stop() only takes effect once the loop runs, so wait for it: a server stopped earlier
  // would keep its thread alive forever.
  while (!server_.is_running() && !finished_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpServer::stop() {
  // Not joinable means never started or already joined, so the destructor may follow an explicit
  // stop().
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace dravik::testing
