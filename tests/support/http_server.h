#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace dravik::testing {

// A cpp-httplib server on 127.0.0.1 and a free port, serving on its own thread.
// Add routes through server() first, then start(); the destructor stops it and joins the thread.
//   HttpServer http;
//   http.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("pong", "text/plain");
//   });
//   http.start();
//   ... http.base_url() + "/ping"
class HttpServer {
 public:
  // Binds the port at once, so port() is known before routes are added; throws when it cannot.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& server() { return server_; }
  // Serves from now on; returns once the server thread is accepting. Call it once.
  void start();
  // Stops serving and joins the thread; the destructor does it too.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;

 private:
  httplib::Server server_;
  int port_ = -1;
  std::atomic<bool> finished_ = false;
  std::thread thread_;
};

// A TCP port on 127.0.0.1 that was free a moment ago: one where nothing answers.
int free_port();

}  // namespace dravik::testing
