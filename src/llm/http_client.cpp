/*
 * Performs HTTP requests over libcurl, with one multi handle and one easy handle for each request.
 * HttpClient::open sets up a Transfer and drives it until the answer's head is in; the
 * HttpResponse it returns then pulls the body piece by piece through read_some, on which the other
 * readers are built. Data moves only while run_until loops inside open or a read, where curl's
 * callbacks store it in the Transfer. The rest interprets Retry-After, words the advice to wait
 * and compares URL origins.
 */
#include "llm/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/utf8.h"

namespace dravik::llm {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string seconds_text(std::chrono::milliseconds duration) {
  return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

// "1 MiB", "64 KiB", "100 bytes": the bounds are whole units.
std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// The state of one request, which curl reaches through raw pointers to it and its members. It
// lives on the heap behind a unique_ptr, so its address stays the same when the HttpResponse that
// owns it is moved.
struct HttpResponse::Transfer {
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string request_body;  // curl reads it while the request is sent
  char error_buffer[CURL_ERROR_SIZE] = {};

  CancelToken cancel;
  std::chrono::milliseconds idle_timeout{};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_uploaded = 0;

  int status = 0;
  bool head_done = false;
  bool finished = false;
  bool error_given = false;
  std::optional<std::string> error;
  std::string pending;                       // body bytes received and not yet read
  std::vector<HttpHeader> response_headers;  // of the last status line's answer

  // Runs before the members are destroyed, so the easy handle leaves the multi handle while both,
  // and the header list and body curl points to, still exist.
  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }

  void fail(std::string message) {
    finished = true;
    if (!error) error = std::move(message);
  }

  void collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      finished = true;
      CURLcode code = message->data.result;
      if (code != CURLE_OK && !error) {
        error = error_buffer[0] != '\0' ? std::string(error_buffer)
                                        : std::string(curl_easy_strerror(code));
      }
    }
  }

  // Drives the transfer until `ready` holds or nothing more can come.
  template <class Ready>
  void run_until(Ready ready) {
    // The condition is tested before the cancel and idle checks, so data that has arrived is
    // handed on even if the request was just cancelled. Callers must test their condition again
    // afterwards, since the loop also ends when the transfer finishes or fails.
    while (!ready() && !finished) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi.get(), &running);
      if (code != CURLM_OK) return fail(curl_multi_strerror(code));
      collect_finished();
      if (ready() || finished) return;
      if (cancel.cancelled()) return fail("request cancelled");
      auto idle =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity);
      if (idle >= idle_timeout) return fail("no data received for " + seconds_text(idle_timeout));
      // Short waits keep cancellation prompt without a wake-up channel per request.
      auto wait =
          std::min<std::chrono::milliseconds>(std::chrono::milliseconds(100), idle_timeout - idle);
      // The extra millisecond carries the wait past the deadline: with 40 ms left it polls for up
      // to 41, and the next pass finds the idle limit reached. Socket activity ends the wait
      // early.
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()) + 1, nullptr);
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    self->last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim 1xx answer is followed by the real one.
      self->head_done = false;
      self->status = 0;
      self->response_headers.clear();
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        int code = 0;
        std::size_t i = space + 1;
        for (; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
        self->status = code;
      }
    } else if ((line == "\r\n" || line == "\n") && self->status >= 200) {
      // The blank line after an interim answer, such as 100, fails the status test above, so open
      // goes on waiting for the real head.
      self->head_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
          text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                                 text.back() == '\n'))
          text.remove_suffix(1);
        return text;
      };
      self->response_headers.push_back(
          {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->last_activity = Clock::now();
    self->pending.append(data, size * count);
    return size * count;
  }

  // Upload progress counts as activity, so a large request body on a slow link
  // is not taken for a stalled peer.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    // curl calls this even when nothing moves, so only a changed count renews last_activity;
    // otherwise a stalled connection would not time out.
    auto* self = static_cast<Transfer*>(user);
    if (uploaded != self->last_uploaded) {
      self->last_uploaded = uploaded;
      self->last_activity = Clock::now();
    }
    return 0;
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status; }

bool is_busy_status(int code) { return code == 429 || code == 503; }

// Takes both forms of the header: a count of seconds, or a date turned into its distance from now
// (Unix time in seconds), with 0 for a date already past. An absent, empty or unreadable header
// gives no value.
std::optional<std::chrono::seconds> retry_after(const HttpResponse& response, std::int64_t now) {
  const std::optional<std::string> value = response.header("Retry-After");
  if (!value || value->empty()) return std::nullopt;
  if (std::all_of(value->begin(), value->end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    // More digits than a day of seconds needs are a day: nothing waits longer anyway.
    if (value->size() > 6) return std::chrono::seconds(86400);
    return std::chrono::seconds(std::stoll(*value));
  }
  const time_t when = curl_getdate(value->c_str(), nullptr);
  if (when < 0) return std::nullopt;
  return std::chrono::seconds(std::max<std::int64_t>(0, static_cast<std::int64_t>(when) - now));
}

std::optional<std::chrono::seconds> retry_after(const HttpResponse& response) {
  return retry_after(response, static_cast<std::int64_t>(std::time(nullptr)));
}

std::string retry_advice(std::string_view peer, std::optional<std::chrono::seconds> wait) {
  std::string when = "in a minute";
  if (wait) {
    const auto seconds = wait->count();
    // Rounded up so that the advice doesn't name too early a time: 121 seconds give 3 minutes, and
    // 7141 give 120 minutes, which the last branch turns into 2 hours. The limits of 120 also keep
    // the number at 2 or more, so the plural fits.
    const auto minutes = (seconds + 59) / 60;
    if (seconds <= 1) {
      when = "now";
    } else if (seconds < 120) {
      when = fmt::format("in {} seconds", seconds);
    } else if (minutes < 120) {
      when = fmt::format("in {} minutes", minutes);
    } else {
      when = fmt::format("in {} hours", (minutes + 59) / 60);
    }
  }
  return fmt::format("{} is busy: try again {}.", peer, when);
}

// Names match without regard to case, and the first of repeated headers wins. The sizes are
// compared first because std::equal reads as many characters from the header's name as the wanted
// one has.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& header : transfer_->response_headers) {
    if (header.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), header.name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return header.value;
    }
  }
  return std::nullopt;
}

// Returns buffered bytes at once and drives the transfer only when there are none. Bytes go out
// before an error, so what arrived ahead of a broken connection is still delivered. The error is
// returned once; an empty string marks the end.
Result<std::string> HttpResponse::read_some() {
  Transfer& t = *transfer_;
  if (t.pending.empty() && !t.error_given) t.run_until([&] { return !t.pending.empty(); });
  if (!t.pending.empty()) {
    std::string piece;
    piece.swap(t.pending);
    return piece;
  }
  if (t.error && !t.error_given) {
    t.error_given = true;
    return Error{*t.error};
  }
  return std::string();
}

Result<std::string> HttpResponse::read_to_end(std::size_t limit) {
  auto body = read_up_to(limit);
  if (!body) return Error{body.error()};
  if (body->cut) return Error{"the answer is larger than " + size_text(limit)};
  return std::move(body->text);
}

// Reads on at exactly the limit, to tell a body that just fits from a longer one. With a limit of
// 10, pieces of 6 and 4 bytes lead to another read, which finds the end; pieces of 6 and 6 make
// 12, are trimmed to 10 and set cut. An error drops the bytes read so far.
Result<HttpResponse::Bounded> HttpResponse::read_up_to(std::size_t limit) {
  Bounded body;
  while (body.text.size() <= limit) {
    auto piece = read_some();
    if (!piece) return Error{piece.error()};
    if (piece->empty()) return body;
    body.text += *piece;
  }
  body.text.resize(limit);
  body.cut = true;
  return body;
}

Result<std::string> HttpResponse::read_error_text() {
  constexpr std::size_t kMaxErrorText = 64 * 1024;
  auto body = read_up_to(kMaxErrorText);
  if (!body) return Error{body.error()};
  std::string text = to_valid_utf8(body->text);
  if (body->cut) text += " [the rest of the answer, past 64 KiB, was dropped]";
  return text;
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(settings) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns once the final head has arrived; the body may still be on its way, and a failure during
// it comes out of read_some. A status such as 404 is an answer, not an Error.
Result<HttpResponse> HttpClient::open(const HttpRequest& request, const CancelToken& cancel) const {
  auto transfer = std::make_unique<HttpResponse::Transfer>();
  auto& t = *transfer;
  if (!t.multi || !t.easy) return Error{"could not create an HTTP transfer"};
  t.cancel = cancel;
  t.idle_timeout = settings_.idle_timeout;
  CURL* easy = t.easy.get();

  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown) list = grown;
    return grown != nullptr;
  };
  bool headers_ok = true;
  for (const auto& header : request.headers) {
    headers_ok &= add(header.name + ": " + header.value);
  }
  headers_ok &= add("Expect:");  // no "100-continue" round trip before large bodies
  // Taken over before the check, so a partly built list is freed on the error path too. curl
  // doesn't copy the list, so it stays in the Transfer.
  t.headers.reset(list);
  if (!headers_ok) return Error{"could not build the request headers"};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings_.connect_timeout.count()));
  // Without this, a proxy's answer to CONNECT would reach on_header, and its 200 would pass for
  // the head of the real answer.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpResponse::Transfer::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  switch (request.method) {
    case HttpMethod::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Head:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::Post:
      // curl keeps the POSTFIELDS pointer without copying, so the body is first copied into the
      // Transfer. The explicit size lets it hold zero bytes.
      t.request_body = request.body;
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request_body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t.request_body.size()));
      break;
  }
  if (curl_multi_add_handle(t.multi.get(), easy) != CURLM_OK)
    return Error{"could not start the HTTP transfer"};

  // Connecting counts as idle time from here on, so an idle limit shorter than the connect timeout
  // ends the attempt first.
  t.last_activity = Clock::now();
  t.run_until([&] { return t.head_done; });
  if (!t.head_done) {
    if (t.error) return Error{*t.error};
    return Error{"the connection closed before an answer arrived"};
  }
  return HttpResponse(std::move(transfer));
}

namespace {

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// The URL's scheme, host and port, lower case, default ports filled in.
std::optional<Origin> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin origin;
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK) return false;
    out = value;
    curl_free(value);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return true;
  };
  // CURLU_DEFAULT_PORT gives 443 for an https URL that names no port, so it equals one that spells
  // the port out. If a part can't be had, there is no origin at all.
  if (!part(CURLUPART_SCHEME, 0, origin.scheme) || !part(CURLUPART_HOST, 0, origin.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port)) {
    return std::nullopt;
  }
  return origin;
}

}  // namespace

// A URL that can't be parsed matches nothing, not even itself: two missing origins don't count as
// equal.
bool same_origin(std::string_view a, std::string_view b) {
  auto first = origin_of(a);
  auto second = origin_of(b);
  return first && second && *first == *second;
}

// Judges the host's text alone, without a name lookup.
bool is_loopback_url(std::string_view url) {
  auto origin = origin_of(url);
  if (!origin) return false;
  const std::string& host = origin->host;
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  unsigned parts[4];
  // Receives text that follows the fourth number: sscanf then returns 5 instead of 4, so a longer
  // host name that merely begins like a loopback address is refused.
  char end = 0;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                     &end) == 4 &&
         parts[0] == 127 && parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255;
}

}  // namespace dravik::llm
