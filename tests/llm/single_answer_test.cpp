/*
 * Tests the calls that ask for one whole answer instead of a stream, and the making of a
 * conversation title on top of them. A local fake server gives prepared answers and records the
 * requests, which are then compared as strings. The first tests cover how the text is taken from
 * the answer and which errors come out. The title tests cover how that text becomes a title, what
 * is asked of the model, and which credential goes to which address.
 */
#include <gtest/gtest.h>

#include "chat_test_support.h"
#include "fake_chat_server.h"
#include "llm/history_title.h"
#include "llm/openai_client.h"

namespace dravik::llm {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeChatServer;
using testing::without_created_at;
using testing::without_time_prefix;

// Wraps a body as a JSON answer. The content type stays the same for bodies that are not JSON, so
// those rows test the parsing of the body itself.
Answer json_answer(std::string body, int status = 200) {
  return Answer{
      .status = status, .content_type = "application/json", .writes = {{std::move(body)}}};
}

// Takes the content as raw JSON, quotes included, so that a row can also put null or 5 in its
// place.
std::string answer_with_content(const std::string& content_json) {
  return R"({"id":"x","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":)" +
         content_json + R"(},"finish_reason":"stop"}],"usage":{"total_tokens":9}})";
}

// The creation time has no fraction, so it is sent as 08:34:56Z without decimals.
ChatCompletionRequest hello(const std::string& base_url) {
  return ChatCompletionRequest{
      .endpoint = {base_url, bearer_authorization(std::string("tok"))},
      .model = "m",
      .messages = {ChatCompletionTextMessage{
          "user", {ChatCompletionMessageContentText{"hi"}}, {1748766896, 0}}},
  };
}

// A row expects either the text or an error, and both are compared exactly.
TEST(SingleAnswer, ContentOfTheFirstChoiceOrAnError) {
  struct Case {
    const char* name;
    Answer answer;
    Result<std::string> result;
  };
  // Shared by the rows whose body is valid JSON but has no text at the place where it is looked
  // for.
  const Error unusable{"Failed to parse OpenAI response"};
  // Answers of exactly the bound and of one byte more.
  const std::size_t bound = 16u << 20;
  // The length of the frame around an empty text is taken off the bound, so frame and filling make
  // 16777216 bytes together. The letter w needs no escape in JSON and counts as one byte. One more
  // of them passes the bound.
  const std::string fitting(bound - answer_with_content(R"("")").size(), 'w');
  const std::string too_long = fitting + "w";
  // An empty text is a valid answer, while null is an error. The second choice is not used as a
  // substitute when the first has no text. Error statuses are worded as they are for streams, but
  // the errors for bad JSON and for a body that is too large stand without that prefix.
  const std::vector<Case> cases = {
      {"content text", json_answer(answer_with_content(R"("Hello there")")),
       std::string("Hello there")},
      {"empty content", json_answer(answer_with_content(R"("")")), std::string()},
      {"empty choices", json_answer(R"({"choices":[]})"), unusable},
      {"no choices", json_answer(R"({"id":"x"})"), unusable},
      {"choices not an array", json_answer(R"({"choices":{"message":{"content":"x"}}})"), unusable},
      {"first choice without message", json_answer(R"({"choices":[{"index":0}]})"), unusable},
      {"null content", json_answer(answer_with_content("null")), unusable},
      {"content not a text", json_answer(answer_with_content("5")), unusable},
      {"only the first choice is read",
       json_answer(
           R"({"choices":[{"message":{"content":null}},{"message":{"content":"second"}}]})"),
       unusable},
      {"answer not an object", json_answer(R"([1,2])"), unusable},
      {"body not JSON", json_answer("<html>oops</html>"),
       Error{"error decoding response body: expected value at line 1 column 1"}},
      {"500", json_answer("boom", 500),
       Error{"Failed to get OpenAI response: 500 Internal Server Error boom"}},
      {"401", json_answer(R"({"error":"no"})", 401),
       Error{R"(Failed to get OpenAI response: 401 Unauthorized {"error":"no"})"}},
      {"an answer of 16 MiB", json_answer(answer_with_content('"' + fitting + '"')), fitting},
      {"an answer larger than 16 MiB", json_answer(answer_with_content('"' + too_long + '"')),
       Error{"the answer is larger than 16 MiB"}},
  };
  FakeChatServer server;
  for (const auto& c : cases) {
    server.answer_with(c.answer);
    // The last argument is the response format; none is asked for here.
    auto result = request_chat_completion(HttpClient(), hello(server.base_url()), std::nullopt);
    // Must hold before the branch below, which reads the same side, value or error, of both
    // results.
    ASSERT_EQ(result.ok(), c.result.ok()) << c.name << ": " << (result ? *result : result.error());
    if (result) {
      EXPECT_EQ(*result, *c.result) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.result.error()) << c.name;
    }
  }
}

// Errors from the connection come through as the client words them. The streaming call puts
// "Failed to get OpenAI response: " before the same time-out message.
TEST(SingleAnswer, TransportErrorsAreTheClientsOwn) {
  FakeChatServer server;
  server.answer_with({.never_answer = true});
  // The short time-out is used for both halves; the second one ends sooner, when the connection
  // drops.
  HttpClient client({.idle_timeout = 300ms});
  auto stalled = request_chat_completion(client, hello(server.base_url()), std::nullopt);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "no data received for 0.3 s");

  // What arrives is the beginning of a JSON object, so the dropped connection has to be noticed
  // before the body is taken for an answer.
  server.answer_with({.content_type = "application/json",
                      .writes = {{R"({"choices":)"}},
                      .ending = testing::Ending::Drop});
  auto cut = request_chat_completion(client, hello(server.base_url()), std::nullopt);
  ASSERT_FALSE(cut);
  // Rules out both "Failed to get" and "Failed to parse", without fixing the transport's own
  // wording.
  EXPECT_FALSE(cut.error().starts_with("Failed to")) << cut.error();
}

// Sends the same message without and with a response format and compares the two bodies.
TEST(SingleAnswer, BodyCarriesStreamFalseAndTheResponseFormatWhenGiven) {
  FakeChatServer server;
  server.answer_with(json_answer(answer_with_content(R"("ok")")));
  ASSERT_TRUE(request_chat_completion(HttpClient(), hello(server.base_url()), std::nullopt));
  ASSERT_TRUE(request_chat_completion(HttpClient(), hello(server.base_url()),
                                      nlohmann::json{{"type", "json_object"}}));
  // Requests are listed in the order sent, so index 0 is the one without a format.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The beginning that both bodies share. Keys are sorted, so response_format falls between model
  // and stream. Without a format the key is left out, whereas tools is sent as null.
  const std::string messages =
      R"({"messages":[{"content":[{"text":"<current_time>NOW</current_time>\nhi","type":"text"}],)"
      R"("created_at":"2025-06-01T08:34:56Z","role":"user"}],"model":"m",)";
  EXPECT_EQ(without_time_prefix(requests[0].body), messages + R"("stream":false,"tools":null})");
  EXPECT_EQ(without_time_prefix(requests[1].body),
            messages + R"("response_format":{"type":"json_object"},"stream":false,"tools":null})");
  EXPECT_EQ(requests[0].path, "/chat/completions");
  EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer tok");
}

// Turns the model's text into a title without any request. A JSON object with a text title gives
// that title; other text is used itself.
TEST(HistoryTitle, FromTheModelsAnswer) {
  const std::string sixty_one_ascii(61, 'a');
  std::string sixty_one_e;
  // Each turn adds one character of two bytes, so the string has 61 characters in 122 bytes. A cut
  // to 60 characters must keep 120 bytes; counting bytes would keep just 30 characters.
  for (int i = 0; i < 61; ++i) sixty_one_e += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string answer;
    std::string title;
  };
  // White space is trimmed around the answer, including the non-ASCII kinds U+00A0, U+2028 and
  // U+3000, but not inside a JSON title: three spaces stay three spaces. JSON of another shape,
  // such as an array or a number as title, is treated as plain text and becomes the title as
  // written. If nothing is left, the title is "New Chat".
  const std::vector<Case> cases = {
      {"title of a JSON object", R"({"title":"CSS vs Tailwind"})", "CSS vs Tailwind"},
      {"white space around the object", " \n\t{\"title\": \"CSS vs Tailwind\"}\r\n \xE3\x80\x80",
       "CSS vs Tailwind"},
      {"long title cut to 60", R"({"title":")" + sixty_one_ascii + R"("})", std::string(60, 'a')},
      {"non-ASCII title cut to 60 whole characters", R"({"title":")" + sixty_one_e + R"("})",
       sixty_one_e.substr(0, 120)},
      {"empty title", R"({"title":""})", "New Chat"},
      {"title of spaces kept as it is", R"({"title":"   "})", "   "},
      {"plain text trimmed and cut", "  \xC2\xA0" + sixty_one_ascii + "\n", std::string(60, 'a')},
      {"only white space", " \n\t\xE2\x80\xA8 ", "New Chat"},
      {"JSON array", R"(["a"])", R"(["a"])"},
      {"title that is a number", R"({"title":5})", R"({"title":5})"},
      {"object without title", R"({"name":"x"})", R"({"name":"x"})"},
      {"repeated title key: the last counts", R"({"title":"a","title":"b"})", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(history_title_from_answer(c.answer), c.title) << c.name;
}

// Follows one title request from the arguments to the exact body, and the answer back to the
// title.
TEST(HistoryTitle, RequestAsSent) {
  FakeChatServer service;
  // The content is a JSON text that itself holds JSON, so the inner quotes are escaped. The answer
  // is parsed first, and the title is then read from the text it held.
  service.answer_with(
      json_answer(answer_with_content(R"("{\"title\": \"Startup Tweet Ideas\"}")")));
  // Key and account token are both given, and the model's URL lies at the service's own address.
  TitleCompletionRequest request{.service_api_base_url = service.base_url(),
                                 .model_url = service.base_url() + "/api/v1",
                                 .model = "gpt-4.1-mini",
                                 .model_api_key = std::string("model-key"),
                                 .account_token = std::string("account-token"),
                                 .transcript = "user: ideas for tweets about my startup"};
  auto title = request_history_title(HttpClient(), request);
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "Startup Tweet Ideas");

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/chat/completions");
  // The two messages are created during the call, so created_at changes from run to run and is
  // replaced by AT. The time prefix stands in the system message only, as that is the first one.
  EXPECT_EQ(
      without_created_at(without_time_prefix(requests[0].body)),
      R"({"messages":[{"content":[{"text":"<current_time>NOW</current_time>\nYou are a helpful assistant that )"
      R"(creates concise, descriptive titles for conversations. Create a short title (2-5 words, under 50 )"
      R"(characters) that captures the main topic, request, or question from the conversation. Use the same )"
      R"(language as the conversation. Examples: 'Firewall DLP Block Explanation', 'Copying Document Issues', )"
      R"('Startup Tweet Ideas', 'CSS vs Tailwind'. Respond with a JSON object containing the title field.",)"
      R"("type":"text"}],"created_at":"AT","role":"system"},)"
      R"({"content":[{"text":"Create a title for this conversation:\n\nuser: ideas for tweets about my startup",)"
      R"("type":"text"}],"created_at":"AT","role":"user"}],"model":"gpt-4.1-mini",)"
      R"("response_format":{"json_schema":{"name":"title_response","schema":{"additionalProperties":false,)"
      R"("properties":{"title":{"description":"A concise title for the conversation","type":"string"}},)"
      R"("required":["title"],"type":"object"}},"type":"json_schema"},"stream":false,"tools":null})");
}

// The model's own key first; the account token only to the service API and only without one.
TEST(HistoryTitle, AccountTokenGoesOnlyToTheServiceApi) {
  // Plays the service API; a request to its address may carry the account token.
  FakeChatServer service;
  FakeChatServer other;  // another port: another origin
  const Answer answer = json_answer(answer_with_content(R"("Title")"));
  service.answer_with(answer);
  other.answer_with(answer);
  // server points at one of the two servers above and does not own it. It decides where the
  // model's URL leads, while the service's address is the same in each row.
  struct Case {
    const char* name;
    FakeChatServer* server;
    std::optional<std::string> api_key;
    std::optional<std::string> token;
    std::optional<std::string> authorization;  // as the server parsed it; none: no header
  };
  // An empty key counts as no key. At the service's address the account token then takes its
  // place; at the other address nothing is sent, even though a token is there. A key that is not
  // empty wins at both addresses.
  const std::vector<Case> cases = {
      {"built-in model with the account token", &service, std::nullopt, "account-token",
       "Bearer account-token"},
      // Signed out: no header, never an empty bearer.
      {"built-in model without an account", &service, std::nullopt, std::nullopt, std::nullopt},
      {"model added by the user at the service's address, with its key", &service, "model-key",
       "account-token", "Bearer model-key"},
      {"model added by the user at the service's address, with an empty key", &service,
       std::string(), "account-token", "Bearer account-token"},
      {"model added by the user, with its key", &other, "model-key", "account-token",
       "Bearer model-key"},
      {"model added by the user, without a key", &other, std::nullopt, "account-token",
       std::nullopt},
      {"model added by the user, with an empty key", &other, std::string(), "account-token",
       std::nullopt},
  };
  for (const auto& c : cases) {
    TitleCompletionRequest request{.service_api_base_url = service.base_url(),
                                   .model_url = c.server->base_url() + "/v1",
                                   .model = "m",
                                   .model_api_key = c.api_key,
                                   .account_token = c.token,
                                   .transcript = "t"};
    auto title = request_history_title(HttpClient(), request);
    ASSERT_TRUE(title) << c.name << ": " << title.error();
    // Copied out of the list, so it stays valid after the list is gone. back() is this row's
    // request, as the servers keep those of earlier rows too.
    const auto sent = c.server->requests().back();
    if (c.authorization) {
      ASSERT_EQ(sent.headers.count("Authorization"), 1u) << c.name;
      EXPECT_EQ(sent.headers.find("Authorization")->second, *c.authorization) << c.name;
    } else {
      // Tests that the header is absent, which an empty value would not satisfy.
      EXPECT_EQ(sent.headers.count("Authorization"), 0u) << c.name;
    }
  }
}

// An answer without choices must fail with the error of the request below it. It must not be
// covered up by the title "New Chat", which is meant for an answer that came but was empty.
TEST(HistoryTitle, RequestErrorsPassThrough) {
  FakeChatServer server;
  server.answer_with(json_answer(R"({"choices":[]})"));
  // Without a key, a token or a transcript the request is still sent; the failure comes from the
  // answer.
  TitleCompletionRequest request{
      .service_api_base_url = server.base_url(), .model_url = server.base_url(), .model = "m"};
  auto title = request_history_title(HttpClient(), request);
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error(), "Failed to parse OpenAI response");
}

}  // namespace
}  // namespace dravik::llm
