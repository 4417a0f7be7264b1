#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dravik::llm {

enum class HttpMethod { Get, Post, Head };

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent as is; only with Post
};

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // A request that receives no byte for this long fails (before the answer's
  // head) or ends its body with an error (after it), so a stalled peer cannot
  // hold a conversation forever.
  std::chrono::milliseconds idle_timeout{120'000};
};

// Shared between the thread that runs a request and any thread that may stop
// it; copies share one flag.
class CancelToken {
 public:
  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }
  bool same_as(const CancelToken& other) const { return flag_ == other.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// An answer whose head has arrived; its body is read piece by piece as the
// peer sends it. Dropping it closes the connection.
class HttpResponse {
 public:
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;

  // The value of the answer's first header of that name (compared without
  // regard to case), without surrounding white space.
  std::optional<std::string> header(std::string_view name) const;

  // The next bytes of the body as they arrived; an empty text once the body
  // has ended. An error when the transfer broke, stalled or was cancelled;
  // after an error or the end, every later read gives an empty text.
  Result<std::string> read_some();

  // The rest of the body when it is at most `limit` bytes; otherwise an error
  // naming the bound ("the answer is larger than 1 MiB"), and the rest is not
  // read, so a broken or hostile peer cannot fill the memory.
  Result<std::string> read_to_end(std::size_t limit);

  // At most `limit` bytes of the rest of the body; `cut` when more came,
  // which is then not read.
  struct Bounded {
    std::string text;
    bool cut = false;
  };
  Result<Bounded> read_up_to(std::size_t limit);

  // The body of a failed answer as its error text: valid UTF-8, at most 64 KiB (a sentence or a
  // page), with a note when the rest was dropped.
  Result<std::string> read_error_text();

 private:
  std::unique_ptr<Transfer> transfer_;
};

// May be used from several threads at once: every request has its own
// connection and state.
class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings = {});

  // Sends the request and waits for the answer's head (any status). Fails with
  // the transport's error text when the request cannot be sent or no head
  // arrives.
  Result<HttpResponse> open(const HttpRequest& request, const CancelToken& cancel = {}) const;

 private:
  HttpClientSettings settings_;
};

// "404 Not Found"; "599 <unknown status code>" for a code without a standard
// reason phrase.
std::string status_text(int code);

// Whether the status says the peer is busy for now (429 Too Many Requests, 503
// Service Unavailable): the same request may succeed later.
bool is_busy_status(int code);

// How long a busy peer asks to be left alone: its Retry-After header, in seconds
// or as an HTTP date (a date past gives zero); none when it names no wait. `now`
// is the Unix time in seconds.
std::optional<std::chrono::seconds> retry_after(const HttpResponse& response, std::int64_t now);
std::optional<std::chrono::seconds> retry_after(const HttpResponse& response);

// What a person is told about a busy peer ("The service"): when to try again.
std::string retry_advice(std::string_view peer, std::optional<std::chrono::seconds> wait);

// Whether two URLs name the same scheme, host and port (default ports filled
// in), so that credentials meant for one server never reach another.
bool same_origin(std::string_view a, std::string_view b);

// Whether the URL's host is this machine's loopback: localhost, 127.0.0.0/8 or [::1].
bool is_loopback_url(std::string_view url);

}  // namespace dravik::llm
