/*
 * Builds chat completion requests as JSON, posts them, and reads the answer either as a stream of
 * items or as one text. Both request functions stamp the current time on the messages, build the
 * body, open the connection and turn a status outside 200 to 299 into an error before an answer is
 * read. The streamed path then pulls bytes through the event reader on demand: text goes out as it
 * arrives, while tool call fragments are held back until the end marker shows the answer is whole.
 */
#include "llm/openai_client.h"

#include <fmt/format.h>

#include "json/node.h"
#include "json/text_writer.h"

namespace dravik::llm {
namespace {

constexpr const char* kFailedResponse = "Failed to get OpenAI response: ";
// An event of a chat answer is one chunk; far below this.
constexpr std::size_t kMaxEventBytes = 16 * 1024 * 1024;
// A whole answer that is not streamed is one message of the model; far below this.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

std::string time_prefix(const DateTime& now) {
  return "<current_time>" + format_rfc3339(DateTime{now.secs, 0}) + "</current_time>\n";
}

std::string request_body(const ChatCompletionRequest& request, bool stream,
                         const std::optional<nlohmann::json>& response_format) {
  auto messages = nlohmann::json::array();
  for (const auto& message : clone_messages_for_request(request.messages)) {
    messages.push_back(chat_completion_message_to_json(message));
  }
  // A JSON value keeps its keys in byte-wise order, which fixes the body's key order.
  nlohmann::json body = nlohmann::json::object();
  body["messages"] = std::move(messages);
  body["model"] = request.model;
  if (response_format) body["response_format"] = *response_format;
  body["stream"] = stream;
  // The key is present in each body: null when the offer is off or no list was given, [] when an
  // offered list is empty.
  body["tools"] = request.offer_tools && request.tools ? nlohmann::json(*request.tools)
                                                       : nlohmann::json(nullptr);
  return json::value_to_text(body);
}

// An answer with any status counts as success here, so callers must pass it through status_error
// before they read the body as an answer.
Result<HttpResponse> send(const HttpClient& client, const ChatCompletionRequest& request,
                          std::string body, const CancelToken& cancel) {
  HttpRequest http{HttpMethod::Post,
                   request.endpoint.base_url + "/chat/completions",
                   {{"Content-Type", "application/json"}},
                   std::move(body)};
  if (request.endpoint.authorization)
    http.headers.push_back({"Authorization", *request.endpoint.authorization});
  return client.open(http, cancel);
}

// The error for an answer whose status is outside 200 to 299, with its body.
std::optional<Error> status_error(HttpResponse& response) {
  int status = response.status();
  if (status >= 200 && status <= 299) return std::nullopt;
  // A failed read only leaves the text empty; the status is still reported. A 404 with the body
  // "no such model" gives "Failed to get OpenAI response: 404 Not Found no such model".
  auto body = response.read_error_text();
  const std::string text = body ? *body : std::string();
  std::string message = fmt::format("{}{} {}", kFailedResponse, status_text(status), text);
  if (is_busy_status(status))
    message += " " + retry_advice("The language model service", retry_after(response));
  return Error{std::move(message)};
}

}  // namespace

std::optional<std::string> bearer_authorization(const std::optional<std::string>& token) {
  if (!token || token->empty()) return std::nullopt;
  return "Bearer " + *token;
}

void prefix_time(std::vector<ChatCompletionMessage>& messages, const DateTime& now) {
  if (messages.empty()) return;
  const std::string prefix = time_prefix(now);
  std::visit(
      [&](auto& message) {
        using Kind = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Kind, ChatCompletionToolCallResultMessage>) {
          message.content = prefix + message.content;
        } else if constexpr (std::is_same_v<Kind, ChatCompletionTextMessage>) {
          for (auto& part : message.content) {
            if (auto* text = std::get_if<ChatCompletionMessageContentText>(&part)) {
              text->text = prefix + text->text;
              return;
            }
          }
          // Reached only when no part is text, also for an empty part list. The prefix loses its
          // last character, the line feed, as no text follows it in this part.
          message.content.insert(message.content.begin(), ChatCompletionMessageContentText{
                                                              prefix.substr(0, prefix.size() - 1)});
        }
      },
      messages.front());
}

void prefix_current_time(std::vector<ChatCompletionMessage>& messages) {
  prefix_time(messages, utc_now());
}

std::vector<ChatCompletionMessage> clone_messages_for_request(
    const std::vector<ChatCompletionMessage>& messages) {
  std::vector<ChatCompletionMessage> copy = messages;
  for (auto& message : copy) {
    if (auto* calls = std::get_if<ChatCompletionToolCallMessage>(&message)) {
      for (auto& call : calls->tool_calls) {
        if (call.function.arguments.empty()) call.function.arguments = "{}";
      }
    }
  }
  return copy;
}

ChatCompletionStream::ChatCompletionStream(HttpResponse response)
    : response_(std::move(response)) {}

void ChatCompletionStream::finish() {
  finished_ = true;
  response_.reset();  // closes the connection, also of a peer that would keep it open
}

StreamError ChatCompletionStream::fail(std::string reason) {
  // The calls gathered so far may be incomplete: they are not given.
  tool_calls_.clear();
  events_.clear();
  finish();
  return StreamError{kFailedResponse + std::move(reason)};
}

// Fragments belong together by index, not by arrival order: index 0 with {"a", index 1 with {},
// then index 0 with :1} leave two calls, the first with the arguments {"a":1}. Only the arguments
// grow; the other fields stay as the first fragment of that index brought them.
void ChatCompletionStream::add_fragment(ChatCompletionChunkToolCall fragment) {
  for (auto& call : tool_calls_) {
    if (call.index == fragment.index) {
      call.function.arguments += fragment.function.arguments;
      return;
    }
  }
  tool_calls_.push_back(std::move(fragment));
}

// Each turn of the loop does one step: hand out a completed call, stop, fetch bytes, or take one
// event. Completed calls come before the finished_ test, since finish() has already run when they
// are handed out.
std::optional<ChatCompletionStreamItem> ChatCompletionStream::next() {
  while (true) {
    if (!completed_.empty()) {
      CompletedToolCall item{std::move(completed_.front())};
      completed_.pop_front();
      return item;
    }
    if (finished_) return std::nullopt;
    if (events_.empty()) {
      auto piece = response_->read_some();
      if (!piece) return fail(piece.error());
      // An empty piece is the plain end of the body; had [DONE] been handled, finished_ would have
      // stopped the loop before this read.
      if (piece->empty())
        return fail("the answer ended before its end marker [DONE]: it is incomplete");
      reader_.feed(*piece, events_);
      // Counts the bytes of pieces that completed no event: two such pieces of 4,000 bytes give
      // 8,000, and a piece that completes one resets the count to 0, even if it also holds the
      // start of a further event.
      bytes_since_event_ = events_.empty() ? bytes_since_event_ + piece->size() : 0;
      if (bytes_since_event_ > kMaxEventBytes)
        return fail("the server sent an event longer than 16 MiB");
      continue;
    }
    SseItem event = std::move(events_.front());
    events_.pop_front();
    if (!event) continue;
    if (event->data == "[DONE]") {
      // Calls keep the order in which their index first appeared. Events still queued behind the
      // marker are never read, because finished_ is tested first.
      completed_.assign(std::make_move_iterator(tool_calls_.begin()),
                        std::make_move_iterator(tool_calls_.end()));
      tool_calls_.clear();
      finish();
      continue;
    }
    auto chunk = chat_completion_chunk_from_json(event->data);
    if (!chunk || chunk->choices.empty()) continue;
    ChatCompletionChunkDelta& delta = chunk->choices.front().delta;
    if (delta.tool_calls) {
      for (auto& fragment : *delta.tool_calls) add_fragment(std::move(fragment));
      continue;
    }
    if (delta.content) return StreamContent{std::move(*delta.content)};
  }
}

Result<ChatCompletionStream> open_chat_completion_stream(const HttpClient& client,
                                                         ChatCompletionRequest request,
                                                         const CancelToken& cancel,
                                                         ChatOpenFailure* failure) {
  // The request is taken by value, so the stamp goes into this copy and does not pile up in the
  // caller's messages over several requests.
  prefix_current_time(request.messages);
  auto response = send(client, request, request_body(request, true, std::nullopt), cancel);
  if (!response) {
    if (failure) *failure = ChatOpenFailure::NoAnswer;
    return Error{kFailedResponse + response.error()};
  }
  const int status = response->status();
  if (auto error = status_error(*response)) {
    // Only 401 is told apart, so a 403 or 503 gives FailedStatus. On success the caller's variable
    // is left untouched.
    if (failure)
      *failure = status == 401 ? ChatOpenFailure::Unauthorized : ChatOpenFailure::FailedStatus;
    return *error;
  }
  return ChatCompletionStream(std::move(*response));
}

Result<std::string> request_chat_completion(const HttpClient& client, ChatCompletionRequest request,
                                            const std::optional<nlohmann::json>& response_format,
                                            const CancelToken& cancel) {
  prefix_current_time(request.messages);
  auto response = send(client, request, request_body(request, false, response_format), cancel);
  if (!response) return Error{response.error()};
  if (auto error = status_error(*response)) return *error;
  auto body = response->read_to_end(kMaxAnswerBytes);
  if (!body) return Error{body.error()};
  auto node = json::parse_text(*body);
  if (!node) return Error{"error decoding response body: " + node.error()};
  const nlohmann::json answer = json::node_to_value(*node);

  // One error covers each unexpected shape, including a content of null. The order of the checks
  // matters: front() may be taken only once choices is known to be a non-empty array.
  const Error unusable{"Failed to parse OpenAI response"};
  if (!answer.is_object()) return unusable;
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return unusable;
  const nlohmann::json& first = choices->front();
  if (!first.is_object()) return unusable;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return unusable;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return unusable;
  return content->get<std::string>();
}

}  // namespace dravik::llm
