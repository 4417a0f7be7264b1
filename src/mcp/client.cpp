/*
 * Runs JSON-RPC requests over a Transport, with a detached reader thread that routes each incoming
 * message. A request registers its id in the session's pending map, sends, and sleeps on one
 * shared condition variable until the reader stores the answer, the connection ends or the
 * deadline passes. The first message skips that map and goes to connect(), which judges the
 * handshake before anyone gets a client. Reader and ping threads hold the Session by shared
 * pointer, so they may outlive the Client. Failure handlers are picked under the session's mutex
 * and run after it is released.
 */
#include "mcp/client.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "base/thread.h"
#include "json/text_writer.h"
#include "log/modules.h"

namespace dravik::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// Prints whole and fractional seconds without trailing zeros: 10000 ms gives "10 s" and 1500 ms
// gives "1.5 s".
std::string seconds(std::chrono::milliseconds duration) {
  return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

nlohmann::json request_message(std::int64_t id, const std::string& method,
                               const nlohmann::json& params) {
  nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null stands for "no parameters" and leaves the key out, as for a ping or the first page of
  // "tools/list"; JSON-RPC allows only an object or array there.
  if (!params.is_null()) message["params"] = params;
  return message;
}

bool is_response(const nlohmann::json& message) {
  // A "method" marks a request or notification, so its absence is what sets an answer apart. The
  // type of the id is not checked here; callers do that.
  return message.is_object() && !message.contains("method") && message.contains("id") &&
         (message.contains("result") || message.contains("error"));
}

// Reads leniently: a missing or mistyped field keeps its default instead of turning the server's
// error into another one. "data" may be any JSON value and is kept as its JSON text.
ClientError error_from_object(const nlohmann::json& error) {
  ClientError out{ClientErrorKind::McpError};
  if (error.is_object()) {
    if (auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
      out.code = code->get<long long>();
    }
    if (auto text = error.find("message"); text != error.end() && text->is_string()) {
      out.message = text->get<std::string>();
    }
    if (auto data = error.find("data"); data != error.end()) out.data = json::value_to_text(*data);
  }
  return out;
}

// What the reader saw first: the handshake judges it.
struct FirstEnd {
  std::string reason;
};
struct FirstGarbage {};
using FirstItem = std::variant<nlohmann::json, FirstEnd, FirstGarbage>;

}  // namespace

struct Client::Session {
  // Used without the mutex: the reader blocks in receive() while other threads send, and both the
  // reader and stop() call close(). A transport has to allow these calls to overlap and close() to
  // be repeated.
  std::unique_ptr<Transport> transport;

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::int64_t next_id = 0;
  // An entry lives from just before its request is sent until the requester takes it out; an empty
  // value means the answer is still awaited.
  std::map<std::int64_t, std::optional<nlohmann::json>> pending;  // answers land here
  std::optional<FirstItem> first;
  bool closed = false;
  std::string close_reason;
  bool stopping = false;
  // Set last of all by the reader, after the failure handler has returned; stop() waits for it.
  bool reader_done = false;
  bool failed = false;  // the connection failed without stop()
  std::string failure_reason;
  // False while `failed` is true means that no handler was installed when the connection failed;
  // set_failure_handler() then delivers the reason late.
  bool failure_reported = false;
  bool probing = false;  // a ping asks whether the server still answers at all
  std::chrono::milliseconds ping_timeout{10'000};
  FailureHandler on_failure;

  // Called with the lock held; the handler runs after it is released.
  FailureHandler take_failure_handler(std::string reason) {
    // The first failure wins and a requested stop is none. If a silent ping has already marked the
    // session failed, the reader's later end gets an empty handler, so the owner is told once.
    if (stopping || failed) return {};
    failed = true;
    failure_reason = std::move(reason);
    if (!on_failure) return {};
    failure_reported = true;
    return on_failure;
  }
};

namespace {

// Runs on the reader thread, so no further message is read until the send returns. The id is
// echoed as received, whatever its type, because the server matches on it.
void answer_server_request(Client::Session& session, const nlohmann::json& message) {
  const std::string method = message.value("method", "");
  nlohmann::json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
  if (method == "ping") {
    reply["result"] = nlohmann::json::object();
  } else {
    // -32601 is JSON-RPC's code for an unknown method. It fits the empty capabilities that
    // connect() announces: ping is the one request served.
    reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  if (Status sent = session.transport->send(json::value_to_text(reply), std::chrono::seconds(10));
      !sent.ok()) {
    mcp_client_log().warn("could not answer the server's {} request: {}", method, sent.error());
  }
}

// Returns false when the message was no JSON-RPC message at all.
bool dispatch(Client::Session& session, nlohmann::json message) {
  if (message.is_array()) {
    bool any = false;
    // In a batch each item is handled even after one has failed, since |= does not short-circuit.
    // One valid item makes the batch valid; an empty array counts as no message.
    for (nlohmann::json& item : message) any |= dispatch(session, std::move(item));
    return any;
  }
  if (!message.is_object()) return false;
  if (message.contains("method")) {
    if (!message["method"].is_string()) return false;
    if (message.contains("id")) answer_server_request(session, message);
    // Notifications (progress, logging, list changes) need nothing from us.
    return true;
  }
  if (!is_response(message)) return false;
  const nlohmann::json& id = message["id"];
  if (!id.is_number_integer()) return true;  // not one of ours
  std::lock_guard lock(session.mutex);
  auto it = session.pending.find(id.get<std::int64_t>());
  // An answer that comes after its requester gave up finds no entry and is dropped. A second
  // answer to the same id is ignored, so the first one stands.
  if (it != session.pending.end() && !it->second) {
    it->second = std::move(message);
    // All requesters share this condition variable, so all are woken and each checks its own
    // entry.
    session.changed.notify_all();
  }
  return true;
}

void read_loop(std::shared_ptr<Client::Session> session) {
  bool handshake = true;
  std::string end_reason;
  while (true) {
    Received received = session->transport->receive();
    if (received.kind == Received::Kind::End) {
      end_reason = received.text;
      break;
    }
    // The false argument turns off parse exceptions: malformed text yields a discarded value,
    // which is tested below.
    nlohmann::json message = nlohmann::json::parse(received.text, nullptr, false);
    // The first message is stored unjudged and not dispatched: connect() must see whatever came
    // first, and the id of "initialize" is never entered in `pending`.
    if (handshake) {
      handshake = false;
      std::lock_guard lock(session->mutex);
      if (message.is_discarded()) {
        session->first = FirstGarbage{};
      } else {
        session->first = message;
      }
      session->changed.notify_all();
      continue;
    }
    if (message.is_discarded() || !dispatch(*session, std::move(message))) {
      mcp_client_log().error("failed to parse json rpc request");
    }
  }
  Client::FailureHandler handler;
  {
    std::lock_guard lock(session->mutex);
    session->closed = true;
    session->close_reason = end_reason;
    // The server ended before sending anything. Filling `first` wakes connect() at once instead of
    // letting it wait out its timeout.
    if (handshake) session->first = FirstEnd{end_reason};
    handler = session->take_failure_handler(end_reason);
    session->changed.notify_all();
  }
  // A server that ended by itself is reaped now, not when the client goes.
  session->transport->close();
  // Runs without the mutex, so the handler may call client methods that take it. It should not
  // wait for the reader to finish, because `reader_done` is set only after it returns.
  if (handler) handler(end_reason);
  std::lock_guard lock(session->mutex);
  session->reader_done = true;
  session->changed.notify_all();
}

Answer<nlohmann::json> session_request(Client::Session& session, const std::string& method,
                                       const nlohmann::json& params, Clock::time_point deadline,
                                       std::chrono::milliseconds timeout) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(session.mutex);
    if (session.closed || session.stopping) {
      return {std::nullopt,
              transport_error(session.closed ? session.close_reason : "the connection was closed")};
    }
    id = session.next_id++;
    // Registered before the send, because the reader may receive the answer before send() has even
    // returned.
    session.pending.emplace(id, std::nullopt);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (Status sent =
          session.transport->send(json::value_to_text(request_message(id, method, params)),
                                  std::max(left, std::chrono::milliseconds(1)));
      !sent.ok()) {
    std::lock_guard lock(session.mutex);
    session.pending.erase(id);
    return {std::nullopt, transport_error(sent.error())};
  }
  std::unique_lock lock(session.mutex);
  bool arrived = session.changed.wait_until(lock, deadline, [&] {
    return session.pending[id].has_value() || session.closed || session.stopping;
  });
  // The entry is looked at before the closed flag, so an answer that arrived just before the
  // connection ended is still delivered.
  std::optional<nlohmann::json> answer = std::move(session.pending[id]);
  session.pending.erase(id);
  if (!answer) {
    // With no answer, a true `arrived` can only mean that the connection closed or is stopping;
    // false means the deadline passed.
    if (arrived) {
      return {std::nullopt,
              transport_error(session.closed ? session.close_reason : "the connection was closed")};
    }
    return {std::nullopt, ClientError{ClientErrorKind::Timeout,
                                      fmt::format("the server did not answer \"{}\" within {}",
                                                  method, seconds(timeout))}};
  }
  lock.unlock();
  // An answer carrying both "error" and "result" counts as an error.
  if (answer->contains("error")) return {std::nullopt, error_from_object((*answer)["error"])};
  return {std::move((*answer)["result"]), std::nullopt};
}

// A request went unanswered: a ping, on a thread of its own, tells a slow
// request from a server that answers nothing any more. Only the latter ends
// the connection (through the failure handler); one probe at a time.
void probe_liveness(const std::shared_ptr<Client::Session>& session,
                    const std::string& unanswered) {
  {
    std::lock_guard lock(session->mutex);
    // A closed, stopping or failed session has its outcome already, and a running probe will
    // settle the question for later requests too.
    if (session->probing || session->closed || session->stopping || session->failed) return;
    session->probing = true;
  }
  Status started = launch_detached([session, unanswered] {
    const auto limit = session->ping_timeout;
    // Goes straight to session_request, not through Client::request, so that an unanswered ping
    // does not start another probe.
    Answer<nlohmann::json> pong =
        session_request(*session, "ping", nullptr, Clock::now() + limit, limit);
    // An error answer is an answer too.
    const bool silent = pong.error && pong.error->kind != ClientErrorKind::McpError;
    // Example: the server stopped answering: no answer to "tools/call" within 30 s, nor to a ping
    // within 10 s.
    std::string reason = fmt::format("the server stopped answering: {}, nor to a ping within {}",
                                     unanswered, seconds(limit));
    Client::FailureHandler handler;
    {
      std::lock_guard lock(session->mutex);
      session->probing = false;
      // If the connection closed meanwhile, the reader has dealt with the failure using its own
      // reason. Marking the session failed leaves the transport open; it closes when the client is
      // stopped or the reader ends.
      if (silent && !session->closed) handler = session->take_failure_handler(reason);
    }
    if (handler) handler(reason);
  });
  if (!started) {
    mcp_client_log().error("Cannot start a liveness probe: {}", started.error());
    std::lock_guard lock(session->mutex);
    // Without this reset a single failed thread start would block every later probe of the
    // session.
    session->probing = false;
  }
}

}  // namespace

// `timeout` applies separately to sending "initialize", to waiting for its answer and to sending
// the notification, so the whole handshake can last longer than one timeout.
Result<std::shared_ptr<Client>> Client::connect(std::unique_ptr<Transport> transport,
                                                std::chrono::milliseconds timeout,
                                                std::chrono::milliseconds ping_timeout) {
  auto session = std::make_shared<Session>();
  session->transport = std::move(transport);
  session->ping_timeout = ping_timeout;
  // The reader starts before the request goes out, so an early answer or end is noticed. If it
  // cannot start, the function returns before a Client exists, as its stop() would wait for a
  // reader that never finishes.
  if (Status started = launch_detached(read_loop, session); !started) {
    return make_error("cannot start the reader: " + started.error());
  }
  std::shared_ptr<Client> client(new Client(session));
  // Marks the session as stopping before the transport is closed, so the reader does not record
  // the end as a failure.
  auto fail = [&](std::string text) -> Result<std::shared_ptr<Client>> {
    {
      std::lock_guard lock(session->mutex);
      session->stopping = true;
    }
    client->stop(std::chrono::seconds(5));
    return make_error(std::move(text));
  };

  // Needs no lock: no caller has the client yet and the reader does not touch next_id. The
  // handshake takes id 0 and later requests count up from 1.
  const std::int64_t id = session->next_id++;
  nlohmann::json params = {{"protocolVersion", kProtocolVersion},
                           {"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", kClientName}, {"version", kClientVersion}}}};
  if (Status sent = session->transport->send(
          json::value_to_text(request_message(id, "initialize", params)), timeout);
      !sent.ok()) {
    // A server that closed the connection before our request went out never answered it.
    bool ended = false;
    {
      std::lock_guard lock(session->mutex);
      ended = session->first && std::holds_alternative<FirstEnd>(*session->first);
    }
    return fail(ended ? std::string("expect initialize response") : sent.error());
  }
  std::unique_lock lock(session->mutex);
  if (!session->changed.wait_for(lock, timeout, [&] { return session->first.has_value(); })) {
    lock.unlock();
    return fail("the server did not answer the initialize request within " + seconds(timeout));
  }
  // Moved out so that the checks below and fail(), which takes the mutex itself, run without the
  // lock.
  FirstItem first = std::move(*session->first);
  lock.unlock();

  if (std::holds_alternative<FirstEnd>(first)) return fail("expect initialize response");
  if (std::holds_alternative<FirstGarbage>(first)) return fail("expect initialize result");
  const nlohmann::json& answer = std::get<nlohmann::json>(first);
  if (!is_response(answer)) return fail("expect initialize result");
  if (!answer["id"].is_number_integer() || answer["id"].get<std::int64_t>() != id) {
    return fail("conflict initialize response id");
  }
  if (answer.contains("error")) return fail(client_error_text(error_from_object(answer["error"])));
  const nlohmann::json& result = answer["result"];
  // Fields newer than our version are welcome; these three must be there.
  if (!result.is_object() || !result.contains("protocolVersion") ||
      !result["protocolVersion"].is_string() || !result.contains("capabilities") ||
      !result["capabilities"].is_object() || !result.contains("serverInfo") ||
      !result["serverInfo"].is_object()) {
    return fail("expect initialize result");
  }
  // A notification carries no id, so no answer is awaited and the client is usable once it is
  // sent.
  nlohmann::json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  if (Status sent = session->transport->send(json::value_to_text(initialized), timeout);
      !sent.ok()) {
    return fail(sent.error());
  }
  return client;
}

// May block for up to five seconds. If the reader is still running then, its own shared pointer
// keeps the Session alive.
Client::~Client() { stop(std::chrono::seconds(5)); }

void Client::set_failure_handler(FailureHandler handler) {
  std::unique_lock lock(session_->mutex);
  session_->on_failure = std::move(handler);
  // Covers a connection that failed between connect() returning and this call. The handler then
  // runs on the caller's thread, after the lock is released.
  if (session_->failed && !session_->failure_reported && !session_->stopping) {
    session_->failure_reported = true;
    FailureHandler run = session_->on_failure;
    std::string reason = session_->failure_reason;
    lock.unlock();
    run(reason);
  }
}

Answer<nlohmann::json> Client::request(const std::string& method, nlohmann::json params,
                                       std::chrono::milliseconds timeout) {
  return request_until(method, std::move(params), Clock::now() + timeout, timeout);
}

Answer<nlohmann::json> Client::request_until(const std::string& method, nlohmann::json params,
                                             Clock::time_point deadline,
                                             std::chrono::milliseconds timeout) {
  Answer<nlohmann::json> answer = session_request(*session_, method, params, deadline, timeout);
  // One slow answer (or input the server did not take) fails only its own
  // request; whether the server still answers at all is asked separately.
  if (answer.error && (answer.error->kind == ClientErrorKind::Timeout ||
                       answer.error->kind == ClientErrorKind::Transport)) {
    // Probing runs in the background, so the caller gets its error without waiting for the ping.
    // An McpError starts no probe, since the server did answer.
    probe_liveness(session_,
                   answer.error->kind == ClientErrorKind::Timeout
                       ? fmt::format("no answer to \"{}\" within {}", method, seconds(timeout))
                       : answer.error->detail);
  }
  return answer;
}

Answer<std::vector<Tool>> Client::list_all_tools(std::chrono::milliseconds timeout) {
  // One deadline covers all pages: with 30 s, a first page that takes 20 s leaves 10 s for the
  // rest.
  const auto deadline = Clock::now() + timeout;
  std::vector<Tool> tools;
  std::optional<std::string> cursor;
  while (true) {
    nlohmann::json params = cursor ? nlohmann::json{{"cursor", *cursor}} : nlohmann::json();
    Answer<nlohmann::json> page = request_until("tools/list", params, deadline, timeout);
    if (!page.ok()) return {std::nullopt, page.error};
    const nlohmann::json& result = *page.value;
    const ClientError unexpected{ClientErrorKind::UnexpectedResponse};
    if (!result.is_object() || !result.contains("tools") || !result["tools"].is_array()) {
      return {std::nullopt, unexpected};
    }
    for (const nlohmann::json& item : result["tools"]) {
      // A tool without a string name or an object schema fails the whole list, and pages already
      // read are discarded. A missing or mistyped description only leaves that field empty.
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
          !item.contains("inputSchema") || !item["inputSchema"].is_object()) {
        return {std::nullopt, unexpected};
      }
      Tool tool;
      tool.name = item["name"].get<std::string>();
      if (auto d = item.find("description"); d != item.end() && d->is_string()) {
        tool.description = d->get<std::string>();
      }
      tool.input_schema = item["inputSchema"];
      tools.push_back(std::move(tool));
    }
    auto next = result.find("nextCursor");
    // A missing or non-string cursor marks the last page.
    if (next == result.end() || !next->is_string()) break;
    cursor = next->get<std::string>();
  }
  return {std::move(tools), std::nullopt};
}

// Absent `arguments` leave the key out, which differs from sending an empty object. A tool that
// reports its own failure still yields a value, so callers check `is_error` as well as ok().
Answer<CallToolResult> Client::call_tool(const std::string& name,
                                         const std::optional<nlohmann::json>& arguments,
                                         std::chrono::milliseconds timeout) {
  nlohmann::json params = {{"name", name}};
  if (arguments) params["arguments"] = *arguments;
  Answer<nlohmann::json> answer = request("tools/call", std::move(params), timeout);
  if (!answer.ok()) return {std::nullopt, answer.error};
  nlohmann::json& result = *answer.value;
  if (!result.is_object() || !result.contains("content") || !result["content"].is_array()) {
    return {std::nullopt, ClientError{ClientErrorKind::UnexpectedResponse}};
  }
  CallToolResult out;
  out.content = std::move(result["content"]);
  if (auto flag = result.find("isError"); flag != result.end() && flag->is_boolean()) {
    out.is_error = flag->get<bool>();
  }
  return {std::move(out), std::nullopt};
}

bool Client::stop(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(session_->mutex);
    // Set before close(), so the reader takes the end that follows as intended and calls no
    // failure handler. The notification releases waiting requests at once.
    session_->stopping = true;
    session_->changed.notify_all();
  }
  session_->transport->close();
  std::unique_lock lock(session_->mutex);
  // `reader_done` stays true, so a repeated stop(), such as the destructor's, returns without
  // waiting.
  return session_->changed.wait_for(lock, timeout, [&] { return session_->reader_done; });
}

}  // namespace dravik::mcp
