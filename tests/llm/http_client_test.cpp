/*
 * Drives the HTTP client over real sockets against a scripted local server, after first checking
 * the status and URL helpers. Opening a request returns once the response head is there; the body
 * is then pulled piece by piece, with an empty piece marking the end. Failures before the head
 * come back from open, later ones from the read. Timing tests use pauses of a few hundred
 * milliseconds, so they depend on the client's limits being shorter than the server's stall.
 */
#include "llm/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

#include "fake_chat_server.h"

namespace dravik::llm {
namespace {

using namespace std::chrono_literals;
using dravik::testing::free_port;
using testing::Answer;
using testing::Ending;
using testing::FakeChatServer;
using testing::Write;

TEST(HttpStatus, CodeAndStandardReasonPhrase) {
  // The last two codes have no registered phrase; 299 shows that being in the success range does
  // not earn a generic "OK".
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Port 443 is the default for https, so writing it out changes nothing, and host names ignore
  // case. Text before an @ is user information: in the row with evil.net after the @, that is the
  // real host. A URL that cannot be parsed matches nothing.
  const Case cases[] = {
      {"https://api.example.com/api/v1", "https://api.example.com/other", true},
      {"https://API.Example.com/api/v1", "https://api.example.com", true},
      {"https://api.example.com:443/api/v1", "https://api.example.com/api/v1", true},
      {"http://api.example.com/api/v1", "https://api.example.com/api/v1", false},
      {"https://api.example.com:8443/api/v1", "https://api.example.com/api/v1", false},
      {"https://api.example.com.evil.net/api/v1", "https://api.example.com/api/v1", false},
      {"https://api.example.com@evil.net/api/v1", "https://api.example.com/api/v1", false},
      {"not a url", "https://api.example.com/api/v1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(LoopbackUrl, NamesOnlyThisMachine) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5001/v1", true},
      {"http://127.3.2.1/v1", true},
      {"http://localhost:8080/v1", true},
      {"http://LocalHost/v1", true},
      {"http://models.localhost/v1", true},
      {"http://[::1]:11434/v1", true},
      {"http://127.0.0.1.example.com/v1", false},
      {"http://localhost.example.com/v1", false},
      {"http://128.0.0.1/v1", false},
      {"http://127.0.0.256/v1", false},
      {"http://192.168.1.20:5001/v1", false},
      {"https://api.example.com/api/v1", false},
      {"https://127.0.0.1@evil.net/v1", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(HttpClient, SendsMethodPathHeadersAndBodyAsGiven) {
  FakeChatServer server;
  server.answer_with(Answer{.writes = {{"ok"}}});
  std::string big(2 * 1024 * 1024, 'x');  // large enough that curl would ask for 100-continue
  HttpRequest request{HttpMethod::Post,
                      server.base_url() + "/v1/chat/completions",
                      {{"Content-Type", "application/json"}},
                      big};
  auto response = HttpClient().open(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(*response->read_to_end(1024), "ok");

  // The server records a request before it sends the response head, so the entry is present once
  // open has succeeded.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, big);
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
  // curl adds "Expect: 100-continue" to large uploads by itself, so its absence shows that the
  // client suppresses it.
  EXPECT_EQ(requests[0].headers.count("Expect"), 0u);
}

TEST(HttpClient, GivesTheBodyAsItArrives) {
  FakeChatServer server;
  // The pause keeps the two writes from arriving together, which would let one read return both.
  server.answer_with(Answer{.writes = {{"first"}, {"second", 300ms}}});
  auto response = HttpClient().open({HttpMethod::Get, server.base_url() + "/"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(*response->read_some(), "first");
  EXPECT_EQ(*response->read_some(), "second");
  EXPECT_EQ(*response->read_some(), "");
  // The end of the body can be read repeatedly and stays an empty piece, not an error.
  EXPECT_EQ(*response->read_some(), "");
}

TEST(HttpClient, ErrorStatusStillGivesItsBody) {
  FakeChatServer server;
  server.answer_with(
      Answer{.status = 404, .content_type = "text/plain", .writes = {{"no such model"}}});
  // A 404 is still a complete answer: open fails only when no response could be had.
  auto response = HttpClient().open({HttpMethod::Get, server.base_url() + "/"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 404);
  EXPECT_EQ(*response->read_to_end(1024), "no such model");
}

// A whole body is read only up to its bound: one byte more is an error naming the bound, given
// at once even when the peer would go on sending forever.
TEST(HttpClient, WholeBodyReadStopsAtItsBound) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<Write> writes;
    Ending ending;
    std::optional<std::string> error;  // none: the body is given whole
  };
  const std::string kib(1024, 'k');
  // The second overrun row sends 1048577 bytes and then stalls, so a reader that waited for the
  // end before checking would hang. The first sends 1024 + 1025 = 2049 bytes against 2048. The
  // messages use the largest unit that divides the bound evenly, so 100 stays in bytes.
  const Case cases[] = {
      {"exactly the bound", 2048, {{kib}, {kib}}, Ending::Close, std::nullopt},
      {"empty", 2048, {}, Ending::Close, std::nullopt},
      {"one byte over",
       2048,
       {{kib}, {kib + "!"}},
       Ending::Close,
       "the answer is larger than 2 KiB"},
      {"over and never ending",
       1u << 20,
       {{std::string((1u << 20) + 1, 'x')}},
       Ending::StayOpen,
       "the answer is larger than 1 MiB"},
      {"an odd bound",
       100,
       {{std::string(101, 'x')}},
       Ending::Close,
       "the answer is larger than 100 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row means that a connection left open by one row cannot affect the
    // next.
    FakeChatServer server;
    server.answer_with(
        Answer{.content_type = "application/json", .writes = c.writes, .ending = c.ending});
    auto response = HttpClient().open({HttpMethod::Get, server.base_url() + "/"});
    ASSERT_TRUE(response) << response.error();
    auto body = response->read_to_end(c.limit);
    if (c.error) {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error(), *c.error);
    } else {
      ASSERT_TRUE(body.ok()) << body.error();
      std::string expected;
      for (const Write& w : c.writes) expected += w.bytes;
      EXPECT_EQ(*body, expected);
    }
  }
}

TEST(HttpClient, CutConnectionIsAnErrorAfterTheBytesThatCame) {
  FakeChatServer server;
  server.answer_with(Answer{.writes = {{"partial"}}, .ending = Ending::Drop});
  auto response = HttpClient().open({HttpMethod::Get, server.base_url() + "/"});
  ASSERT_TRUE(response) << response.error();
  std::string body;
  // The loop below ends on an error or on an empty piece, and the check after it tells which one
  // happened.
  Result<std::string> piece = std::string();
  while ((piece = response->read_some()) && !piece->empty()) body += *piece;
  EXPECT_EQ(body, "partial");
  EXPECT_FALSE(piece.ok());
  // The failure is reported once; reading again gives the empty end piece instead of repeating it.
  EXPECT_EQ(*response->read_some(), "");
}

TEST(HttpClient, RefusedConnectionFailsTheOpen) {
  auto response =
      HttpClient().open({HttpMethod::Get, "http://127.0.0.1:" + std::to_string(free_port()) + "/"});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("Couldn't connect to server"), std::string::npos)
      << response.error();
}

TEST(HttpClient, UnsupportedSchemeFailsTheOpen) {
  // curl itself can read local files through this scheme, so the client has to refuse it.
  auto response = HttpClient().open({HttpMethod::Get, "file:///etc/hostname"});
  EXPECT_FALSE(response);
}

// A listener whose accept queue is full: the kernel drops further connection
// attempts, so connecting hangs until the client gives up.
class FullListener {
 public:
  // Binding to port 0 lets the kernel choose a port, which getsockname then reads back so that
  // clients can be pointed at it. Nothing ever accepts, so queued connections stay queued.
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because once the queue is full a blocking connect would hang the constructor
      // itself.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
    // Gives the kernel time to finish the connections that fill the queue before a test adds its
    // own.
    std::this_thread::sleep_for(100ms);
  }
  ~FullListener() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(HttpClient, ConnectionTimeOut) {
  FullListener listener;
  HttpClient client({.connect_timeout = 500ms});
  auto response =
      client.open({HttpMethod::Get, "http://127.0.0.1:" + std::to_string(listener.port()) + "/"});
  ASSERT_FALSE(response);
  // curl words it "Timeout was reached" or, once the connect phase ran out,
  // "Connection timeout after 500 ms".
  EXPECT_THAT(response.error(), ::testing::ContainsRegex("[Tt]imeout")) << response.error();
}

TEST(HttpClient, IdleTimeOutBeforeTheHeadFailsTheOpen) {
  FakeChatServer server;
  server.answer_with(Answer{.never_answer = true});
  HttpClient client({.idle_timeout = 300ms});
  auto response = client.open({HttpMethod::Get, server.base_url() + "/"});
  ASSERT_FALSE(response);
  // The limit of 300 ms is worded in seconds, here and for a stalled body.
  EXPECT_EQ(response.error(), "no data received for 0.3 s");
}

TEST(HttpClient, IdleTimeOutEndsAStalledBodyWithAnError) {
  FakeChatServer server;
  server.answer_with(Answer{.writes = {{"some"}}, .ending = Ending::StayOpen});
  HttpClient client({.idle_timeout = 300ms});
  auto response = client.open({HttpMethod::Get, server.base_url() + "/"});
  ASSERT_TRUE(response) << response.error();
  // The head and first piece arrive in time; only the silence after them runs into the idle limit.
  EXPECT_EQ(*response->read_some(), "some");
  auto stalled = response->read_some();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "no data received for 0.3 s");
}

TEST(HttpClient, CancelStopsARequestFromAnotherThread) {
  FakeChatServer server;
  CancelToken cancel;
  // Waiting for the head.
  server.answer_with(Answer{.never_answer = true});
  // The delay lets the main thread get into its wait first, so the cancel interrupts a request in
  // progress.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  auto response = HttpClient().open({HttpMethod::Get, server.base_url() + "/"}, cancel);
  // The join comes before the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "request cancelled");

  // Reading a body that never ends.
  CancelToken cancel_body;
  // The earlier handler keeps its own copy of the old script and remains stalled until the server
  // is destroyed, so this new script affects only the next request.
  server.answer_with(Answer{.writes = {{"some"}}, .ending = Ending::StayOpen});
  auto streaming = HttpClient().open({HttpMethod::Get, server.base_url() + "/"}, cancel_body);
  ASSERT_TRUE(streaming) << streaming.error();
  EXPECT_EQ(*streaming->read_some(), "some");
  std::thread body_canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel_body.cancel();
  });
  auto cancelled = streaming->read_some();
  body_canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "request cancelled");
}

}  // namespace
}  // namespace dravik::llm
