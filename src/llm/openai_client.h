#pragma once

// Chat completions from OpenAI-compatible endpoints: streamed answers for the
// conversation, single answers for history titles.

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "base/result.h"
#include "llm/http_client.h"
#include "llm/sse.h"
#include "records/chat_records.h"

namespace dravik::llm {

struct ChatEndpoint {
  std::string base_url;  // "/chat/completions" is appended as text
  // The whole "Authorization" value; none sends no such header.
  std::optional<std::string> authorization;
};

// "Bearer " followed by the token; none without one (or with an empty one): an empty bearer
// is no credential, and the service would read it as a faulty one.
std::optional<std::string> bearer_authorization(const std::optional<std::string>& token);

struct ChatCompletionRequest {
  ChatEndpoint endpoint;
  std::string model;  // may be empty (the local server takes any)
  std::vector<ChatCompletionMessage> messages;
  std::optional<std::vector<nlohmann::json>> tools;
  bool offer_tools = false;  // clear: "tools" is null whatever the list
};

// A piece of the answer's text, as one chunk delivered it.
struct StreamContent {
  std::string text;
  friend bool operator==(const StreamContent&, const StreamContent&) = default;
};

// One tool call joined from its fragments, given at the end marker.
struct CompletedToolCall {
  ChatCompletionChunkToolCall tool_call;
  friend bool operator==(const CompletedToolCall&, const CompletedToolCall&) = default;
};

// The answer did not arrive whole: the stream broke, stalled, was cancelled,
// ended before its end marker or sent an event past the size limit. The last
// item of its stream; the text given before it is all there is.
struct StreamError {
  std::string message;
  friend bool operator==(const StreamError&, const StreamError&) = default;
};

using ChatCompletionStreamItem = std::variant<StreamContent, CompletedToolCall, StreamError>;

// A streamed answer, read only while it is pulled. Dropping it closes the
// connection.
class ChatCompletionStream {
 public:
  explicit ChatCompletionStream(HttpResponse response);

  // The next item, or none at the end (then always none). Events that do not
  // read as chunks are passed over; a stream that ends any other way than by
  // its end marker gives a StreamError last.
  std::optional<ChatCompletionStreamItem> next();

 private:
  void finish();
  StreamError fail(std::string reason);
  void add_fragment(ChatCompletionChunkToolCall fragment);

  std::optional<HttpResponse> response_;
  SseReader reader_;
  std::deque<SseItem> events_;
  std::vector<ChatCompletionChunkToolCall> tool_calls_;
  std::deque<ChatCompletionChunkToolCall> completed_;  // given out one per pull
  std::size_t bytes_since_event_ = 0;  // bounds what the reader holds of an unfinished event
  bool finished_ = false;
};

// Puts "<current_time>…</current_time>\n" in front of the first message's
// text: a tool result's content, a text message's first text part (or a new
// text part without the line feed in front of all parts); a tool-call message
// and every later message stay as they are.
void prefix_current_time(std::vector<ChatCompletionMessage>& messages);
void prefix_time(std::vector<ChatCompletionMessage>& messages, const DateTime& now);

// The list as it is sent: a tool call with an empty arguments text carries
// "{}", since endpoints refuse an empty arguments text.
std::vector<ChatCompletionMessage> clone_messages_for_request(
    const std::vector<ChatCompletionMessage>& messages);

// Why a streamed answer did not open.
enum class ChatOpenFailure {
  NoAnswer,      // nothing answered: the endpoint was not reached, or fell silent or away first
  FailedStatus,  // it answered with a status outside 200 to 299
  Unauthorized,  // it answered 401: the credential was missing or refused
};

// Sends the request with "stream": true and waits for the answer's head.
// Fails with "Failed to get OpenAI response: …" when nothing usable arrives,
// and then sets `failure`, when given, to why.
Result<ChatCompletionStream> open_chat_completion_stream(const HttpClient& client,
                                                         ChatCompletionRequest request,
                                                         const CancelToken& cancel = {},
                                                         ChatOpenFailure* failure = nullptr);

// Sends the request with "stream": false and gives the content text of the
// answer's first choice.
Result<std::string> request_chat_completion(const HttpClient& client, ChatCompletionRequest request,
                                            const std::optional<nlohmann::json>& response_format,
                                            const CancelToken& cancel = {});

}  // namespace dravik::llm
