/*
 * Talks to a remote server over two HTTP clients: a GET whose event stream is read piece by piece,
 * and one POST per outgoing message. open() reads up to the endpoint event under a Watchdog and
 * stores the resolved POST address, so it has to succeed before send() or receive() is used.
 * Pieces pass through feed() into a queue of parsed events, which open() starts to drain and
 * receive() goes on with. A broken stream is reopened, while a stream the server closes ends the
 * transport. The stream, the POSTs, the watchdog and close() share one cancel token.
 */
#include "mcp/sse_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include "base/thread.h"
#include "llm/http_client.h"
#include "llm/sse.h"
#include "log/modules.h"
#include "mcp/url.h"

namespace dravik::mcp {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEventStream = "text/event-stream";

// Cancels a token when a deadline passes, unless disarmed first.
class Watchdog {
 public:
  Watchdog(llm::CancelToken token, std::chrono::milliseconds timeout) {
    Result<std::thread> started = launch_thread([this, token, timeout] {
      std::unique_lock lock(mutex_);
      // wait_for gives the predicate's value, so a false result means the time ran out with
      // disarmed_ still unset. The predicate also covers a disarm() that came before this thread
      // began to wait.
      if (!disarmed_changed_.wait_for(lock, timeout, [&] { return disarmed_; })) {
        fired_ = true;
        token.cancel();
      }
    });
    if (started.ok()) {
      thread_ = std::move(*started);
    } else {
      refusal_ = started.error();
    }
  }
  ~Watchdog() { disarm(); }
  // True when the deadline had already passed.
  bool disarm() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
      disarmed_changed_.notify_all();
    }
    // The lock is released before the join: the watching thread needs the mutex to leave its wait,
    // and joining while holding it would block both. After the join fired_ has its final value,
    // and a second call skips the join and gives the same answer.
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  // Why no deadline is kept: the system refused the watching thread.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_changed_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::optional<std::string> refusal_;
  std::thread thread_;
};

std::string status_error(int status) {
  return fmt::format("Http error: the server answered {}", llm::status_text(status));
}

llm::HttpRequest stream_request(const std::string& url,
                                const std::optional<std::string>& last_event_id) {
  llm::HttpRequest request{llm::HttpMethod::Get, url, {{"Accept", std::string(kEventStream)}}};
  if (last_event_id) request.headers.push_back({"Last-Event-ID", *last_event_id});
  return request;
}

// What is wrong with the answer to the stream's GET, in words for the user.
// The Content-Type must begin with "text/event-stream"; parameters such as a
// charset are allowed, on the first connection and on every later one. A
// redirect is not followed: the user is told where it leads.
std::optional<std::string> stream_response_error(const llm::HttpResponse& response) {
  const int status = response.status();
  if (status >= 400) return status_error(status);
  if (status >= 300) {
    std::optional<std::string> location = response.header("Location");
    if (!location) return status_error(status) + ", a redirect without an address";
    return fmt::format("{}, a redirect to {}; use that address instead", status_error(status),
                       *location);
  }
  std::optional<std::string> type = response.header("Content-Type");
  if (!type) return "Unexpected content type: None";
  if (type->compare(0, kEventStream.size(), kEventStream) != 0) {
    std::string quoted = "\"";
    for (char c : *type) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return "Unexpected content type: Some(" + quoted + "\")";
  }
  return std::nullopt;
}

class SseTransport final : public Transport {
 public:
  SseTransport(std::string server_url, llm::CancelToken cancel)
      : server_url_(std::move(server_url)), cancel_(std::move(cancel)) {}
  ~SseTransport() override { close(); }

  // Steps up to the endpoint; the stream stays open for receive().
  Status open(std::chrono::milliseconds timeout) {
    Watchdog watchdog(cancel_, timeout);
    // Without its deadline a silent server would hold the start for ever.
    if (watchdog.refusal()) return make_error("cannot wait for the server: " + *watchdog.refusal());
    // A fired watchdog cancels the request, which then fails with some transport error; this puts
    // the real cause in its place. With a timeout of 30'000 ms the text says 30 s, and a fraction
    // of a second is cut off.
    auto timed_out = [&](std::string text) {
      if (watchdog.disarm()) {
        text = fmt::format("the server did not send its endpoint within {} s",
                           std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
      }
      return make_error(std::move(text));
    };
    auto response = get_client_.open(stream_request(server_url_, std::nullopt), cancel_);
    if (!response) return timed_out("Http error: " + response.error());
    if (auto wrong = stream_response_error(*response)) return timed_out(*wrong);
    stream_.emplace(std::move(*response));
    while (true) {
      // One piece can hold several events. Those behind the endpoint stay in events_, where
      // receive() finds them before it reads on.
      while (!events_.empty()) {
        llm::SseItem item = std::move(events_.front());
        events_.pop_front();
        if (!item.ok()) return timed_out("SSE error: " + item.error());
        note_fields(*item);
        if (item->event != "endpoint") continue;  // nothing before the endpoint is a message
        mcp_client_log().info("will post event on {}", item->data);
        auto post_url = resolve_url(server_url_, item->data);
        if (!post_url) return make_error("Url error: " + post_url.error());
        post_url_ = std::move(*post_url);
        // The deadline can pass after the endpoint arrived but before this line. The token is then
        // cancelled and the stream of no more use, so the start fails; disarm() inside timed_out
        // gives true again and replaces the empty text.
        if (watchdog.disarm()) return timed_out("");
        return Ok{};
      }
      auto piece = stream_->read_some();
      if (!piece) return timed_out("SSE error: " + piece.error());
      if (piece->empty()) return timed_out("unexpected end of stream");
      if (!feed(*piece))
        return make_error("SSE error: the server sent an event longer than 16 MiB");
    }
  }

  // Success means that the POST was answered with a status below 400; the server's JSON-RPC reply
  // comes through receive(). The time limit is that of post_client_, not the parameter.
  Status send(const std::string& message, std::chrono::milliseconds) override {
    if (cancel_.cancelled()) return make_error("Http error: the connection was closed");
    posts_in_flight_.acquire();
    llm::HttpRequest request{
        llm::HttpMethod::Post, post_url_, {{"Content-Type", "application/json"}}, message};
    auto response = post_client_.open(request, cancel_);
    // Given back before the result is looked at, so a failed POST frees its slot too; with 16 in
    // flight the next sender waits in acquire().
    posts_in_flight_.release();
    if (!response) return make_error("Http error: " + response.error());
    if (response->status() >= 400) return make_error(status_error(response->status()));
    return Ok{};
  }

  Received receive() override {
    while (true) {
      if (ended_) return {Received::Kind::End, end_reason_};
      while (!events_.empty()) {
        llm::SseItem item = std::move(events_.front());
        events_.pop_front();
        if (!item.ok()) {
          mcp_client_log().error("failed to parse json rpc request");
          continue;
        }
        note_fields(*item);
        if (item->data.empty()) continue;
        return {Received::Kind::Message, std::move(item->data)};
      }
      auto piece = stream_->read_some();
      if (piece && piece->empty()) return end("the server closed the event stream");
      if (piece) {
        if (!feed(*piece)) return end("the server sent an event longer than 16 MiB");
        continue;
      }
      // close() makes the read fail as well, so the token tells that apart from a broken
      // connection.
      if (cancel_.cancelled()) return end("the connection was closed");
      mcp_client_log().error("sse event stream encounter an error");
      if (!reconnect()) return end("the connection was closed");
    }
  }

  // May be called more than once; the destructor calls it again. Setting closed_ under the mutex
  // keeps a wait in reconnect() from missing the change, and the token ends a read or POST in
  // progress.
  void close() override {
    std::lock_guard lock(close_mutex_);
    closed_ = true;
    cancel_.cancel();
    closed_changed_.notify_all();
  }

 private:
  void note_fields(const llm::SseEvent& event) {
    if (event.id) last_event_id_ = event.id;
    if (event.retry) retry_ = event.retry;
  }

  // False when one event grew past the limit.
  bool feed(const std::string& piece) {
    // Counts the bytes since an event was last completed. Two pieces of 10 MiB without a finished
    // event make 20 MiB and fail, while a piece that completes one sets the count to 0, whatever
    // follows it in that piece.
    std::size_t before = events_.size();
    reader_.feed(piece, events_);
    bytes_since_event_ = events_.size() > before ? 0 : bytes_since_event_ + piece.size();
    return bytes_since_event_ <= kMaxMessageBytes;
  }

  Received end(std::string reason) {
    ended_ = true;
    end_reason_ = std::move(reason);
    stream_.reset();
    events_.clear();
    return {Received::Kind::End, end_reason_};
  }

  // Tries again, at least a second apart, until a stream opens or the
  // connection is closed. The post address stays.
  bool reconnect() {
    while (true) {
      {
        std::unique_lock lock(close_mutex_);
        // The wait comes before the first attempt too and ends early when close() is called. Its
        // lock is dropped before the request, so that close() can get in and cancel a GET in
        // progress.
        if (closed_changed_.wait_for(lock, reconnect_delay(retry_), [&] { return closed_; })) {
          return false;
        }
      }
      auto response = get_client_.open(stream_request(server_url_, last_event_id_), cancel_);
      std::string failure;
      if (!response) {
        failure = "Http error: " + response.error();
      } else if (auto wrong = stream_response_error(*response)) {
        failure = *wrong;
      } else {
        stream_.emplace(std::move(*response));
        // A fresh reader, so that half an event from the broken stream is not joined to the first
        // bytes of the new one. last_event_id_ and retry_ stay.
        reader_ = llm::SseReader(true);
        bytes_since_event_ = 0;
        return true;
      }
      if (cancel_.cancelled()) return false;
      mcp_client_log().warn("retrying failed: {}", failure);
    }
  }

  const std::string server_url_;
  std::string post_url_;     // set once, by open()
  llm::CancelToken cancel_;  // ends the stream and every POST
  // The stream waits as long as the server is silent; our own deadlines bound the handshake.
  llm::HttpClient get_client_{{std::chrono::seconds(10), std::chrono::hours(24 * 365)}};
  llm::HttpClient post_client_{{std::chrono::seconds(10), std::chrono::seconds(60)}};
  std::counting_semaphore<16> posts_in_flight_{16};

  // Touched by the receiving thread only (open() runs before it starts).
  std::optional<llm::HttpResponse> stream_;
  llm::SseReader reader_{true};
  std::deque<llm::SseItem> events_;
  std::size_t bytes_since_event_ = 0;
  std::optional<std::string> last_event_id_;
  std::optional<std::uint64_t> retry_;  // the latest "retry" field, milliseconds
  bool ended_ = false;
  std::string end_reason_;

  std::mutex close_mutex_;
  std::condition_variable closed_changed_;
  bool closed_ = false;
};

}  // namespace

std::chrono::milliseconds reconnect_delay(std::optional<std::uint64_t> retry_ms) {
  constexpr std::uint64_t kLeast = 1'000;
  constexpr std::uint64_t kMost = 3'600'000;
  // No value counts as 0 and gives 1'000 ms; 500 gives 1'000, 5'000 stays, and anything above an
  // hour gives 3'600'000. The clamp is done on the unsigned number, so a huge one cannot turn
  // negative in the conversion to milliseconds.
  return std::chrono::milliseconds(std::clamp(retry_ms.value_or(0), kLeast, kMost));
}

Result<std::unique_ptr<Transport>> open_sse_transport(const std::string& url,
                                                      std::chrono::milliseconds timeout) {
  Result<std::string> usable = check_http_url(url);
  if (!usable.ok()) return make_error("Http error: " + usable.error());
  auto transport = std::make_unique<SseTransport>(*usable, llm::CancelToken{});
  if (Status opened = transport->open(timeout); !opened.ok()) return make_error(opened.error());
  return std::unique_ptr<Transport>(std::move(transport));
}

}  // namespace dravik::mcp
