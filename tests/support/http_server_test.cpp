/*
 * Exercises HttpServer over real loopback connections, then checks destruction without start() and
 * two servers alive at once.
 */
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <string>

namespace dravik::testing {
namespace {

TEST(HttpServer, ServesItsRoutesOnLoopbackUntilDestroyed) {
  // Declared outside the inner scope because the port is still needed after the server is gone.
  int port = 0;
  {
    HttpServer http;
    http.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    http.start();
    port = http.port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(http.base_url(), "http://127.0.0.1:" + std::to_string(port));

    httplib::Client client(http.base_url());
    auto reply = client.Post("/echo", "hello", "text/plain");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hello");
    auto missing = client.Get("/nothing-here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
  }
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  // A running server would answer this GET with some status, even a 404, and the result would be
  // true; false means no response came at all.
  EXPECT_FALSE(client.Get("/echo"));
}

TEST(HttpServer, StopsCleanlyWhenNeverStarted) { HttpServer http; }

TEST(HttpServer, GivesEachServerItsOwnPort) {
  HttpServer first;
  HttpServer second;
  EXPECT_NE(first.port(), second.port());
}

}  // namespace
}  // namespace dravik::testing
