/*
 * Drives the streaming chat client against a local fake server and checks what it sends and what
 * it gives back. Most tests are tables: a row holds the server's answer and the expected result,
 * the loop hands that answer to the server, opens a stream and compares. A failure before the
 * stream starts is the error of the open call, while a later one arrives as the last item of the
 * stream. Request bodies are compared as whole strings, after the changing current time has been
 * replaced. The last test needs no server, as it works on message lists alone.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "chat_test_support.h"
#include "fake_chat_server.h"
#include "llm/openai_client.h"

namespace dravik::llm {
namespace {

using namespace std::chrono_literals;
using dravik::testing::free_port;
using testing::Answer;
using testing::content_chunk;
using testing::Ending;
using testing::FakeChatServer;
using testing::sse;
using testing::tool_chunk;
using testing::without_time_prefix;
using Items = std::vector<ChatCompletionStreamItem>;

// The quarter second matters: the request bodies below must show it as .250 in created_at.
const DateTime kCreated{1748766896, 250'000'000};  // 2025-06-01T08:34:56.250Z

// Builds the smallest useful request: one user message with one text part, sent with a bearer
// token. Tools are left at their defaults.
ChatCompletionRequest user_request(const std::string& base_url, const std::string& text = "hello") {
  return ChatCompletionRequest{
      .endpoint = {base_url, bearer_authorization(std::string("tok"))},
      .model = "gpt-test",
      .messages = {ChatCompletionTextMessage{
          "user", {ChatCompletionMessageContentText{text}}, kCreated}},
  };
}

// Drains the stream until next() gives nothing, so it returns only once the stream has ended. A
// stream that neither ends nor fails would hang the test here.
Items collect(ChatCompletionStream& stream) {
  Items items;
  while (auto item = stream.next()) items.push_back(std::move(*item));
  // Asks once more after the end: next() must go on giving nothing instead of blocking or
  // repeating the last item. As this is an EXPECT, the items are still returned for the caller's
  // own comparison.
  EXPECT_FALSE(stream.next().has_value()) << "the end repeats";
  return items;
}

// Naming the item type as the return type wraps the text in the variant, so expected lists can be
// written in braces.
ChatCompletionStreamItem content(std::string text) { return StreamContent{std::move(text)}; }
// Expected form of a finished call. The type is fixed to "function", which also proves that a
// later fragment's type "x" does not replace the first one.
ChatCompletionStreamItem call(std::optional<std::string> id, std::int32_t index,
                              std::optional<std::string> name, std::string arguments) {
  return CompletedToolCall{
      {std::move(id), index, std::string("function"), {std::move(name), std::move(arguments)}}};
}

// First fragment of call 0. Its arguments stop inside a key, at {"pa, so they are no valid JSON
// until the rest is appended.
const std::string kCall0 =
    R"({"id":"call_a","index":0,"type":"function","function":{"name":"fs--read","arguments":"{\"pa"}})";
// A call that is complete in one fragment. Its index 1 lets it stand between the two fragments of
// call 0.
const std::string kCall1 =
    R"({"id":"call_b","index":1,"type":"function","function":{"name":"web--get","arguments":"{}"}})";
// Second fragment of index 0, with a different id, type and name on purpose. The index decides
// where it belongs: its arguments are appended, and the other three fields keep the values of the
// first fragment.
const std::string kCall0More =
    R"({"id":"other","index":0,"type":"x","function":{"name":"renamed","arguments":"th\":1}"}})";
const std::string kDone = sse("[DONE]");
const std::string kSplitChar = sse(content_chunk("caf\xC3\xA9"));  // cut between the bytes of "é"

// One row: the bytes the server writes and the items the stream must then give, in order and
// without an error item.
struct StreamCase {
  const char* name;
  Answer answer;
  Items items;
};

TEST(ChatCompletionStream, TurnsTheEventStreamIntoItems) {
  // Joined by index, {"pa and th":1} become {"path":1}. Call 0 comes before call 1, although its
  // last fragment arrives after call 1. Two rows share this list, since the split into chunks must
  // make no difference.
  const auto joined_calls =
      Items{call("call_a", 0, "fs--read", "{\"path\":1}"), call("call_b", 1, "web--get", "{}")};
  // Calls are held back until the end marker, while content is passed on as it comes, so content
  // stands first. An empty content delta is still an item, but a chunk without id, with bad JSON
  // or with no choices gives none. If a delta has a tool_calls key, even an empty list, its
  // content is not given. The rows with split writes cut a two-byte character and a CR LF pair,
  // which the reader has to carry over from one read to the next.
  const std::vector<StreamCase> cases = {
      {"content deltas, the last one empty",
       {.writes = {{sse(content_chunk("Hel"))},
                   {sse(content_chunk("lo"))},
                   {sse(content_chunk(""))},
                   {kDone}}},
       {content("Hel"), content("lo"), content("")}},
      {"tool-call fragments with indexes 0, 1, 0 joined at the end marker",
       {.writes = {{sse(tool_chunk(kCall0))},
                   {sse(tool_chunk(kCall1))},
                   {sse(tool_chunk(kCall0More))},
                   {kDone}}},
       joined_calls},
      {"several fragments in one chunk",
       {.writes = {{sse(tool_chunk(kCall0 + "," + kCall1 + "," + kCall0More)) + kDone}}},
       joined_calls},
      {"content before tool calls",
       {.writes = {{sse(content_chunk("Let me look.")) + sse(tool_chunk(kCall1)) + kDone}}},
       {content("Let me look."), call("call_b", 1, "web--get", "{}")}},
      {"end marker twice gives the calls once",
       {.writes = {{sse(tool_chunk(kCall1)) + kDone + kDone}}},
       {call("call_b", 1, "web--get", "{}")}},
      {"comments and other fields",
       {.writes = {{": keep-alive\n\nevent: delta\nid: 7\nretry: 1000\n"
                    "data: " +
                    content_chunk("a") + "\n\n" + kDone}}},
       {content("a")}},
      {"CRLF line ends",
       {.writes = {{"data: " + content_chunk("a") + "\r\n\r\ndata: [DONE]\r\n\r\n"}}},
       {content("a")}},
      {"extra keys, empty choices and chunks without id passed over",
       {.writes =
            {{sse(R"({"id":"c","choices":[],"usage":{"total_tokens":3}})") +
              sse(R"({"choices":[{"index":0,"delta":{"content":"lost"}}]})") +
              sse(R"({"id":"c","model":"m","system_fingerprint":null,"choices":[{"index":0,"finish_reason":null,"delta":{"role":"assistant","content":"kept"}}]})") +
              kDone}}},
       {content("kept")}},
      {"invalid JSON passed over",
       {.writes = {{sse("{not json") + sse(content_chunk("a")) + sse("") + kDone}}},
       {content("a")}},
      {"only the first of two choices",
       {.writes =
            {{sse(R"({"id":"c","choices":[{"index":0,"delta":{"content":"first"}},{"index":1,"delta":{"content":"second"}}]})") +
              kDone}}},
       {content("first")}},
      {"content beside an empty tool-call list gives nothing",
       {.writes =
            {{sse(R"({"id":"c","choices":[{"index":0,"delta":{"content":"x","tool_calls":[]}}]})") +
              sse(content_chunk("y")) + kDone}}},
       {content("y")}},
      {"a delta with neither gives nothing",
       {.writes = {{sse(R"({"id":"c","choices":[{"index":0,"delta":{}}]})") +
                    sse(content_chunk("y")) + kDone}}},
       {content("y")}},
      {"a character split across writes",
       {.writes = {{kSplitChar.substr(0, kSplitChar.find('\xA9'))},
                   {kSplitChar.substr(kSplitChar.find('\xA9')), 50ms},
                   {kDone}}},
       {content("caf\xC3\xA9")}},
      {"a line split across writes between CR and LF",
       {.writes = {{"data: " + content_chunk("a") + "\r"}, {"\n\r\n" + kDone, 50ms}}},
       {content("a")}},
      {"bytes that are not UTF-8 fail their event only",
       {.writes = {{sse(content_chunk("\xFF")) + sse(content_chunk("ok")) + kDone}}},
       {content("ok")}},
      {"server that stays open after the marker",
       {.writes = {{sse(content_chunk("a")) + sse(tool_chunk(kCall1)) + kDone}},
        .ending = Ending::StayOpen},
       {content("a"), call("call_b", 1, "web--get", "{}")}},
  };
  // One server and one client serve the whole table, so a row also shows that the stream before it
  // left both usable.
  FakeChatServer server;
  HttpClient client;
  // The answer must be set before the stream is opened, because opening already sends the request.
  for (const auto& c : cases) {
    server.answer_with(c.answer);
    auto stream = open_chat_completion_stream(client, user_request(server.base_url()));
    // An ASSERT, since the stream is dereferenced next. It ends the whole test, so the rows after
    // a failed one do not run.
    ASSERT_TRUE(stream) << c.name << ": " << stream.error();
    EXPECT_EQ(collect(*stream), c.items) << c.name;
  }
}

// A stream that ends any other way than by its marker is not a whole answer:
// the text that came is given, the calls are not, and an error comes last.
TEST(ChatCompletionStream, StreamsThatEndWithoutTheMarkerEndWithAnError) {
  // Expected when the body ends in good order but the marker was not seen. Calls gathered so far
  // may be cut short, which is why they are not given.
  const std::string kEnded =
      "Failed to get OpenAI response: the answer ended before its end marker [DONE]: it is "
      "incomplete";
  // The same message serves for one long line and for many short ones, as the limit applies to the
  // event as a whole.
  const std::string kTooLong =
      "Failed to get OpenAI response: the server sent an event longer than 16 MiB";
  // A row gives the items before the error and the error apart, because the items are compared
  // exactly and the error by its beginning.
  struct Case {
    const char* name;
    Answer answer;
    Items items;        // before the error
    std::string error;  // the error's beginning
    // Short only where the row waits for it: elsewhere a busy machine must not trip it.
    std::chrono::milliseconds idle_timeout = 30s;
  };
  // Well past the limit: the bytes that came with the last whole event are not counted.
  const std::string huge_line = "data: " + std::string(24 << 20, 'x');
  // 384 lines of 64 KiB make 24 MiB of data with no blank line, so the event never ends. No single
  // line comes near 16 MiB: a limit checked per line would let this through, and only the sum over
  // the event can trip it.
  std::string huge_event;
  for (int i = 0; i < 24 * 16; ++i) huge_event += "data: " + std::string(64 << 10, 'y') + "\n";
  // An event's data must be exactly [DONE]. One space after the colon belongs to the field syntax,
  // so two spaces leave " [DONE]", and a second, empty data line makes it "[DONE]" plus a line
  // feed. Both are passed over like other data that is not JSON, and the stream reads on, as the
  // "b" after them shows. A marker line without its blank line is an event that was never
  // finished, so it does not count either. In each row call 1 was complete or not yet asked for,
  // and is still not given.
  const std::vector<Case> cases = {
      {"body ends without the marker: text kept, calls lost",
       {.writes = {{sse(content_chunk("a")) + sse(tool_chunk(kCall1))}}},
       {content("a")},
       kEnded},
      {"a space before the marker is no end marker",
       {.writes = {{sse(content_chunk("a")) + sse(tool_chunk(kCall1)) + "data:  [DONE]\n\n" +
                    sse(content_chunk("b"))}}},
       {content("a"), content("b")},
       kEnded},
      {"a line feed after the marker is no end marker",
       {.writes = {{sse(tool_chunk(kCall1)) + "data: [DONE]\ndata:\n\n" +
                    sse(content_chunk("b"))}}},
       {content("b")},
       kEnded},
      {"marker without its blank line at the end of the body",
       {.writes = {{sse(content_chunk("a")) + sse(tool_chunk(kCall1)) + "data: [DONE]\n"}}},
       {content("a")},
       kEnded},
      {"dropped connection",
       {.writes = {{sse(content_chunk("a")) + sse(tool_chunk(kCall1))}}, .ending = Ending::Drop},
       {content("a")},
       "Failed to get OpenAI response: transfer closed"},
      {"stalled past the idle time-out",
       {.writes = {{sse(content_chunk("a")) + sse(tool_chunk(kCall1))}},
        .ending = Ending::StayOpen},
       {content("a")},
       "Failed to get OpenAI response: no data received for 0.3 s",
       300ms},
      {"a line longer than 16 MiB",
       {.writes = {{sse(content_chunk("a")) + huge_line}}, .ending = Ending::StayOpen},
       {content("a")},
       kTooLong},
      {"an event of many lines longer than 16 MiB",
       {.writes = {{sse(content_chunk("a")) + huge_event}}, .ending = Ending::StayOpen},
       {content("a")},
       kTooLong},
  };
  // Shared by the rows, including those that drop the connection or leave it open, so it must be
  // ready for a new request after each of them.
  FakeChatServer server;
  for (const auto& c : cases) {
    server.answer_with(c.answer);
    // The idle time-out belongs to the client, not to the request, so each row needs its own
    // client.
    HttpClient client({.idle_timeout = c.idle_timeout});
    auto stream = open_chat_completion_stream(client, user_request(server.base_url()));
    ASSERT_TRUE(stream) << c.name << ": " << stream.error();
    // Here the collected list includes the error item, and collect() has checked that nothing
    // follows it.
    Items items = collect(*stream);
    // back() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(items.empty()) << c.name;
    // get_if gives null when the last item is of another kind, which is the case of a stream that
    // ended as if it were whole.
    auto* error = std::get_if<StreamError>(&items.back());
    ASSERT_NE(error, nullptr) << c.name << ": the stream ended without an error";
    // Only the beginning is compared, because the row for the dropped connection names just the
    // start of the transport's message.
    EXPECT_TRUE(error->message.starts_with(c.error)) << c.name << ": " << error->message;
    // Removing the error leaves the items to compare. It also ends the life of what the error
    // pointer refers to, so the message has to be read before this.
    items.pop_back();
    EXPECT_EQ(items, c.items) << c.name;
  }
}

// Cancelling from another thread must wake a next() that is waiting for data. The server sends one
// item and then stays silent, so without the cancel nothing would arrive.
TEST(ChatCompletionStream, CancelEndsARunningStream) {
  FakeChatServer server;
  server.answer_with({.writes = {{sse(content_chunk("a"))}}, .ending = Ending::StayOpen});
  CancelToken cancel;
  // The client is a temporary and is gone after this statement, so the stream has to work on
  // without it.
  auto stream = open_chat_completion_stream(HttpClient(), user_request(server.base_url()), cancel);
  ASSERT_TRUE(stream) << stream.error();
  // Reading the first item before the thread starts makes sure that the cancel meets a stream
  // already under way.
  EXPECT_EQ(stream->next(), std::optional(content("a")));
  // The pause gives the main thread time to block in next(). If the cancel should come first, the
  // expected error is the same.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  // The cancel shows up as one error item, worded like the other stream errors, and the stream
  // ends after it.
  EXPECT_EQ(stream->next(), std::optional<ChatCompletionStreamItem>(
                                StreamError{"Failed to get OpenAI response: request cancelled"}));
  EXPECT_FALSE(stream->next().has_value());
  // Only EXPECTs stand between the start of the thread and this join. An ASSERT could return
  // early, and destroying a thread that is still joinable terminates the program.
  canceller.join();
}

// If no good head arrives, the open call itself fails and there is no stream to read. The whole
// message is compared, as it is put together from status, reason phrase, body and, for a busy
// service, advice on when to try again.
TEST(ChatCompletionStream, FailuresBeforeTheStream) {
  struct Case {
    const char* name;
    Answer answer;
    std::string error;
    // Short only where the row waits for it: elsewhere a busy machine must not trip it.
    std::chrono::milliseconds idle_timeout = 30s;
  };
  // Statuses 429 and 503 get the advice, 500 does not. Its wording follows Retry-After: 30 gives
  // "in 30 seconds", no header gives "in a minute", and a date in the past gives "now". Of an
  // error body 65536 bytes are kept: a body of just that size has no note about a dropped rest,
  // one of 1 MiB has. A body cut off by the connection counts as empty, so that message ends with
  // the space after the reason phrase.
  const std::vector<Case> cases = {
      {"401",
       {.status = 401,
        .content_type = "application/json",
        .writes = {{R"({"error":"bad token"})"}}},
       R"(Failed to get OpenAI response: 401 Unauthorized {"error":"bad token"})"},
      {"404",
       {.status = 404, .content_type = "text/plain", .writes = {{"no such "}, {"route", 20ms}}},
       "Failed to get OpenAI response: 404 Not Found no such route"},
      {"500",
       {.status = 500, .content_type = "text/plain", .writes = {{"boom"}}},
       "Failed to get OpenAI response: 500 Internal Server Error boom"},
      {"599 has no reason phrase",
       {.status = 599, .content_type = "text/plain", .writes = {{"odd"}}},
       "Failed to get OpenAI response: 599 <unknown status code> odd"},
      {"error body cut short reads as empty",
       {.status = 500,
        .content_type = "text/plain",
        .writes = {{"partial"}},
        .ending = Ending::Drop},
       "Failed to get OpenAI response: 500 Internal Server Error "},
      {"an error body past 64 KiB is cut there",
       {.status = 500, .content_type = "text/plain", .writes = {{std::string(1 << 20, 'e')}}},
       "Failed to get OpenAI response: 500 Internal Server Error " + std::string(64 << 10, 'e') +
           " [the rest of the answer, past 64 KiB, was dropped]"},
      {"an error body of exactly 64 KiB is whole",
       {.status = 500, .content_type = "text/plain", .writes = {{std::string(64 << 10, 'e')}}},
       "Failed to get OpenAI response: 500 Internal Server Error " + std::string(64 << 10, 'e')},
      {"busy, naming its wait in seconds",
       {.status = 429,
        .content_type = "text/plain",
        .writes = {{"slow down"}},
        .headers = {{"Retry-After", "30"}}},
       "Failed to get OpenAI response: 429 Too Many Requests slow down The language model service "
       "is busy: try again in 30 seconds."},
      {"busy, naming no wait",
       {.status = 503, .content_type = "text/plain", .writes = {{"down"}}},
       "Failed to get OpenAI response: 503 Service Unavailable down The language model service is "
       "busy: try again in a minute."},
      {"busy until a date long past",
       {.status = 429,
        .content_type = "text/plain",
        .writes = {{"wait"}},
        .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
       "Failed to get OpenAI response: 429 Too Many Requests wait The language model service is "
       "busy: try again now."},
      {"no head within the idle time",
       {.never_answer = true},
       "Failed to get OpenAI response: no data received for 0.3 s",
       300ms},
  };
  FakeChatServer server;
  // Used only for the refused connection after the loop; the rows make their own client for the
  // sake of the time-out.
  HttpClient client;
  for (const auto& c : cases) {
    server.answer_with(c.answer);
    HttpClient row_client({.idle_timeout = c.idle_timeout});
    auto stream = open_chat_completion_stream(row_client, user_request(server.base_url()));
    // The error may be read only from a failed result, so success has to stop the test here.
    ASSERT_FALSE(stream) << c.name;
    EXPECT_EQ(stream.error(), c.error) << c.name;
  }

  // free_port() supplies a port that is expected to have no listener, so the connection is refused
  // at once. The port differs from run to run, hence the comparison of the beginning only.
  auto refused = open_chat_completion_stream(
      client, user_request("http://127.0.0.1:" + std::to_string(free_port())));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("Failed to get OpenAI response: Failed to connect to 127.0.0.1"))
      << refused.error();

  // Cancelling while the head is still awaited: there is no stream yet, so the error must come
  // from the open call.
  CancelToken cancel;
  server.answer_with({.never_answer = true});
  // The thread has to start first, because the open call blocks this one until the cancel arrives.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  auto cancelled =
      open_chat_completion_stream(HttpClient(), user_request(server.base_url()), cancel);
  // Joined before the ASSERT below, which could otherwise leave the test with the thread still
  // joinable.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Failed to get OpenAI response: request cancelled");
}

// Written with "type" first but sent with "function" first: nlohmann::json keeps object keys
// sorted, which is what makes it possible to compare bodies as strings.
const nlohmann::json kTool = {
    {"type", "function"},
    {"function", {{"name", "fs--read"}, {"parameters", {{"type", "object"}}}}}};

// Checks path, headers and the exact body for each request. The keys in the expected bodies are in
// alphabetical order, at each level.
TEST(ChatCompletionStream, RequestAsSent) {
  struct Case {
    const char* name;
    ChatCompletionRequest request;
    std::string path;
    std::string body;
  };
  // Sent on unchanged as the image's url; the data is not decoded on the way.
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  // Begins with tool calls, which have no text to carry the time. The prefix is then left out
  // altogether and does not move on to the system message. The first call's empty arguments must
  // go out as {}, so that they are valid JSON.
  const std::vector<ChatCompletionMessage> conversation = {
      ChatCompletionToolCallMessage{"assistant",
                                    {{"call_a", "function", {"fs--read", ""}},
                                     {"call_b", "function", {"web--get", R"({"u":1})"}}}},
      ChatCompletionTextMessage{
          "system", {ChatCompletionMessageContentText{"Be brief."}}, kCreated},
      ChatCompletionToolCallResultMessage{"tool", "42", "call_a"},
  };
  FakeChatServer server;
  // Taken before the table is built, because the rows store complete URLs with the server's port.
  const std::string base = server.base_url();
  // The path is added to the base URL as it stands, so "/v1/" gives "/v1//chat/completions". Tools
  // have three cases: not offered or not given sends null, and an empty list that is offered sends
  // []. The current time goes into the first text part, even behind an image; with an image alone,
  // a new text part is put in front. A model left out is sent as an empty string.
  const std::vector<Case> cases = {
      {"text with image first, tools offered",
       {.endpoint = {base + "/api/v1", bearer_authorization(std::string("tok"))},
        .model = "gpt-test",
        .messages = {ChatCompletionTextMessage{"user",
                                               {ChatCompletionMessageContentImage{{png}},
                                                ChatCompletionMessageContentText{"what is this?"}},
                                               kCreated}},
        .tools = std::vector{kTool},
        .offer_tools = true},
       "/api/v1/chat/completions",
       R"({"messages":[{"content":[{"image_url":{"url":")" + png +
           R"("},"type":"image_url"},{"text":"<current_time>NOW</current_time>\nwhat is this?","type":"text"}],)"
           R"("created_at":"2025-06-01T08:34:56.250Z","role":"user"}],"model":"gpt-test","stream":true,)"
           R"("tools":[{"function":{"name":"fs--read","parameters":{"type":"object"}},"type":"function"}]})"},
      {"tools not offered are null even when given",
       {.endpoint = {base + "/v1", bearer_authorization(std::nullopt)},
        .messages = {ChatCompletionTextMessage{
            "user", {ChatCompletionMessageContentImage{{png}}}, kCreated}},
        .tools = std::vector{kTool},
        .offer_tools = false},
       "/v1/chat/completions",
       R"({"messages":[{"content":[{"text":"<current_time>NOW</current_time>","type":"text"},{"image_url":{"url":")" +
           png +
           R"("},"type":"image_url"}],"created_at":"2025-06-01T08:34:56.250Z","role":"user"}],)"
           R"("model":"","stream":true,"tools":null})"},
      {"tools offered but none given",
       {.endpoint = {base + "/v1", std::nullopt}, .model = "m", .offer_tools = true},
       "/v1/chat/completions",
       R"({"messages":[],"model":"m","stream":true,"tools":null})"},
      {"empty tool list offered",
       {.endpoint = {base + "/v1/", std::nullopt},
        .model = "m",
        .tools = std::vector<nlohmann::json>{},
        .offer_tools = true},
       "/v1//chat/completions",
       R"({"messages":[],"model":"m","stream":true,"tools":[]})"},
      {"tool-call message first, empty arguments sent as {}",
       {.endpoint = {base, std::nullopt}, .model = "m", .messages = conversation},
       "/chat/completions",
       R"({"messages":[{"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"fs--read"},"id":"call_a","type":"function"},)"
       R"({"function":{"arguments":"{\"u\":1}","name":"web--get"},"id":"call_b","type":"function"}]},)"
       R"({"content":[{"text":"Be brief.","type":"text"}],"created_at":"2025-06-01T08:34:56.250Z","role":"system"},)"
       R"({"content":"42","role":"tool","tool_call_id":"call_a"}],"model":"m","stream":true,"tools":null})"},
      {"tool result first gets the prefix",
       {.endpoint = {base, std::nullopt}, .model = "m", .messages = {conversation[2]}},
       "/chat/completions",
       R"({"messages":[{"content":"<current_time>NOW</current_time>\n42","role":"tool","tool_call_id":"call_a"}],)"
       R"("model":"m","stream":true,"tools":null})"},
  };
  // Set once for the table: the marker alone is the shortest whole answer, and this test looks at
  // the request only.
  server.answer_with({.writes = {{kDone}}});
  for (const auto& c : cases) {
    // The server's list grows from row to row. Comparing with the count before shows that the row
    // sent exactly one request, and that back() is its own.
    std::size_t before = server.requests().size();
    auto stream = open_chat_completion_stream(HttpClient(), c.request);
    ASSERT_TRUE(stream) << c.name << ": " << stream.error();
    // Reads the stream to its end; the items do not matter here.
    collect(*stream);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    // Refers into the local copy of the list, which lives until the end of this turn of the loop.
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, "POST") << c.name;
    EXPECT_EQ(sent.path, c.path) << c.name;
    // The body holds the time of sending, so that is replaced by NOW before the comparison.
    // created_at comes from the message and is compared as it is.
    EXPECT_EQ(without_time_prefix(sent.body), c.body) << c.name;
    EXPECT_EQ(sent.headers.find("Content-Type")->second, "application/json") << c.name;
    // Counting before reading also catches a header that was sent twice.
    if (c.request.endpoint.authorization) {
      ASSERT_EQ(sent.headers.count("Authorization"), 1u) << c.name;
      // The server drops the trailing space of "Bearer " when it parses the header.
      EXPECT_EQ(sent.headers.find("Authorization")->second,
                c.request.endpoint.authorization == "Bearer " ? "Bearer"
                                                              : *c.request.endpoint.authorization)
          << c.name;
    } else {
      EXPECT_EQ(sent.headers.count("Authorization"), 0u) << c.name;
    }
  }
}

// Reads one request's bytes exactly as they arrive and answers with an empty
// event stream: the raw check of what the header parser of the fake server
// normalises away.
TEST(ChatCompletionStream, NoTokenSendsNoAuthorization) {
  // A plain socket serves here in place of the fake server and takes exactly one connection.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system chooses a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening before the thread starts lets the client connect even if accept() has not been
  // reached yet.
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof address;
  // Writes the chosen port back into address, from where the request's URL takes it. size is read
  // as well as written, so it has to be set beforehand.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  // Filled by the peer thread without a lock, so the test may read it only after the join.
  std::string raw;
  std::thread peer([&] {
    int connection = accept(listener, nullptr, nullptr);
    char buffer[4096];
    // A read may return any part of the request, so the search runs over everything gathered so
    // far. It stops at the blank line after the headers; the body is not waited for.
    while (raw.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(connection, buffer, sizeof buffer);
      // Stops at the end of the connection as well as on an error, which would otherwise loop for
      // ever.
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    // Content-Length counts the event: "data: " is 6 bytes, "[DONE]" 6 and the two line feeds 2,
    // together 14.
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 14\r\n\r\ndata: "
        "[DONE]\n\n";
    (void)!write(connection, answer.data(), answer.size());
    close(connection);
  });
  ChatCompletionRequest request{
      .endpoint = {"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                   bearer_authorization(std::nullopt)}};
  auto stream = open_chat_completion_stream(HttpClient(), request);
  // Comes before the ASSERT and before the first look at raw: it orders the memory accesses of the
  // two threads and leaves no joinable thread behind.
  peer.join();
  close(listener);
  ASSERT_TRUE(stream) << stream.error();
  // Without a token no Authorization goes out, not even an empty bearer.
  EXPECT_EQ(raw.find("Authorization"), std::string::npos) << raw;
  // With the line ends on both sides, this matches the complete header line and not a part of a
  // longer one.
  EXPECT_NE(raw.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << raw;
  // A client that sends Expect may hold its body back until it gets an interim reply, and this
  // peer sends none.
  EXPECT_EQ(raw.find("Expect:"), std::string::npos) << raw;
}

// Works on message lists alone, with a fixed time, so the prefix can be checked exactly instead of
// being masked.
TEST(TimePrefix, OnlyTheFirstMessageGetsIt) {
  // The fraction must not show in the prefix, which ends in whole seconds.
  const DateTime now{1748766605, 123'456'789};  // 2025-06-01T08:30:05.123456789Z
  // Ends with a line feed that parts it from the text behind it.
  const std::string prefix = "<current_time>2025-06-01T08:30:05Z</current_time>\n";
  const ChatCompletionMessageContent image = ChatCompletionMessageContentImage{{"https://x/y.png"}};
  auto text = [](std::string t) -> ChatCompletionMessageContent {
    return ChatCompletionMessageContentText{std::move(t)};
  };
  // Leaves the creation time at its default, which the comparison then finds equal on both sides.
  auto message = [](std::string role,
                    std::vector<ChatCompletionMessageContent> parts) -> ChatCompletionMessage {
    return ChatCompletionTextMessage{std::move(role), std::move(parts), {}};
  };
  const ChatCompletionMessage calls =
      ChatCompletionToolCallMessage{"assistant", {{"a", "function", {"x--y", ""}}}};
  struct Case {
    const char* name;
    std::vector<ChatCompletionMessage> before;
    std::vector<ChatCompletionMessage> after;
  };
  // Where no text follows, the prefix stands as a part of its own without its line feed, hence
  // size() - 1. That part goes before an image, and it is also added to a message with no parts.
  // Of two text parts only the first is changed. A list that begins with tool calls stays as it
  // was.
  const std::vector<Case> cases = {
      {"empty list", {}, {}},
      {"text part",
       {message("user", {text("hi")}), message("system", {text("s")})},
       {message("user", {text(prefix + "hi")}), message("system", {text("s")})}},
      {"first text part after an image",
       {message("user", {image, text("a"), text("b")})},
       {message("user", {image, text(prefix + "a"), text("b")})}},
      {"image only",
       {message("user", {image})},
       {message("user", {text(prefix.substr(0, prefix.size() - 1)), image})}},
      {"no parts",
       {message("user", {})},
       {message("user", {text(prefix.substr(0, prefix.size() - 1))})}},
      {"tool result",
       {ChatCompletionToolCallResultMessage{"tool", "42", "a"}},
       {ChatCompletionToolCallResultMessage{"tool", prefix + "42", "a"}}},
      {"tool-call message first, system second",
       {calls, message("system", {text("s")})},
       {calls, message("system", {text("s")})}},
  };
  for (const auto& c : cases) {
    // prefix_time changes the list in place and the row is const, so it works on a copy.
    auto messages = c.before;
    prefix_time(messages, now);
    EXPECT_EQ(messages, c.after) << c.name;
  }
}

}  // namespace
}  // namespace dravik::llm
