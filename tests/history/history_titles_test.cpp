// Titles of new entries: the transcript sent, and what each answer of the tests' chat endpoint
// leaves in the entry.

#include <gtest/gtest.h>

#include "history/history_titles.h"
#include "history/history_world.h"
#include "llm/fake_chat_server.h"
#include "support/store_support.h"

namespace dravik::testing {
namespace {

using llm::testing::Answer;
using llm::testing::FakeChatServer;
using Messages = std::vector<ConversationMessage>;

// Sends the whole body as a single write. Status is 200 unless a row asks for an error such as
// 503.
Answer json_answer(std::string body, int status = 200) {
  return Answer{
      .status = status, .content_type = "application/json", .writes = {{std::move(body)}}};
}

// Takes the content as JSON source, quotes included, and splices it in unescaped. A caller passes
// `""` in quotes for an empty answer, and a title object has to arrive as an escaped JSON string,
// because the model's text is itself a string.
Answer content(const std::string& content_json) {
  return json_answer(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" +
                     content_json + R"(},"finish_reason":"stop"}]})");
}

TEST(TitleTranscript, LabelsCutsAndSkips) {
  const std::string two_fifty(250, 'a');
  std::string polish;
  // 250 of these make 500 bytes. The expected cut keeps the first 400 bytes, which are 200 whole
  // characters, so a cut that counted bytes would fail the row.
  for (int i = 0; i < 250; ++i) polish += "\xC5\x82";  // ł, two bytes
  // The image sits between two texts to show that it leaves no line and no gap, while each text
  // part gets a labelled line of its own.
  ConversationTextMessage mixed{
      std::nullopt,
      "user",
      {llm::ChatCompletionMessageContentText{"one"},
       llm::ChatCompletionMessageContentImage{{"data:image/png;base64,AA"}},
       llm::ChatCompletionMessageContentText{"two"}},
      utc_now()};
  struct Row {
    const char* name;
    Messages messages;
    std::string transcript;
  };
  Messages tools_first;
  // These ten messages add nothing to the transcript, yet they use up the messages looked at: the
  // user's text after them is expected to be left out, which makes the result empty.
  for (int i = 0; i < 10; ++i)
    tools_first.push_back(ConversationToolCallResultMessage{"tool", "c", "r", utc_now()});
  tools_first.push_back(text("user", "late"));
  Messages six;
  for (int i = 0; i < 6; ++i) six.push_back(text("user", std::string(200, 'x')));
  std::string six_expected;
  // Six lines of 206 characters and five line breaks make 1241. Cut to 1000, four full lines with
  // their breaks take 828, and the fifth keeps its label and 166 of its 200 letters.
  for (int i = 0; i < 6; ++i) six_expected += (i ? "\nUser: " : "User: ") + std::string(200, 'x');
  // In the roles row the system message is dropped and just the exact spelling `user` earns the
  // label User; `tool` and even `User` come out as Assistant.
  const std::vector<Row> rows = {
      {"parts and images", {mixed}, "User: one\nUser: two"},
      {"roles",
       {text("system", "s"), text("assistant", "a"), text("tool", "t"), text("User", "u")},
       "Assistant: a\nAssistant: t\nAssistant: u"},
      {"ten tool messages first", tools_first, ""},
      {"a part cut to 200 characters",
       {text("user", two_fifty), text("user", polish)},
       "User: " + std::string(200, 'a') + "\nUser: " + polish.substr(0, 400)},
      {"the whole cut to 1000", six, six_expected.substr(0, 1000)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(history::build_title_transcript(SharedList<ConversationMessage>(row.messages)),
              row.transcript)
        << row.name;
  }
}

// Plays both sides of a title request: `service_` is the service's own API, and a server passed to
// `use_model` is the endpoint of the chosen model. Passing `service_` itself makes the two
// coincide.
class HistoryTitleTest : public HistoryTest {
 protected:
  // A model of the user's own on the fake endpoint, selected.
  void use_model(const FakeChatServer& server, std::optional<std::string> key) {
    // The short timeout lets the server that never answers fail within half a second instead of
    // holding up the test.
    history::install_history({.service_api_base = service_.base_url() + "/api",
                              .title_timeout = std::chrono::milliseconds(500)});
    update_state([&](AppStateContext& s) {
      ConversationModel model;
      model.name = model.model = "mine";
      // The name sent to the endpoint differs from the entry's own name, `mine`, so the request
      // body shows which of the two was used.
      model.config = model_config::OpenAi{server.base_url() + "/v1", "their-name", key};
      s.models_context.conversation_models.push_back(model);
      s.conversation_model = "mine";
      // Set even when the model has a key of its own, so a test can tell which credential the
      // request carried.
      s.account_context.account.token = "account-token";
    });
  }
  // Reports a conversation and waits until its title thread is done: the title is set (its log
  // line comes just before) or the failure is logged.
  std::optional<std::string> title_after_report() {
    // No id is given, so a new entry is created. Entry 0 is then taken for it, which is why the
    // tests empty the history before they report another conversation.
    post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt,
                                                        {text("user", "tweets about my startup")}});
    const std::string id = entries().at(0).id;
    EXPECT_TRUE(wait_for([&] {
      return entries().at(0).title.has_value() ||
             count_log_lines("Failed to generate title for history " + id + ": ") > 0;
    })) << "no title and no failure";
    return entries().at(0).title;
  }
  FakeChatServer service_;
};

TEST_F(HistoryTitleTest, EachAnswerGivesItsTitleOrNone) {
  struct Row {
    const char* name;
    Answer answer;
    std::optional<std::string> title;
    std::string logged;
  };
  const std::string seventy_five(75, 't');
  // An answer that arrives but is empty still counts as a success and gives `New Chat`. An error
  // status, an answer without choices or a timeout leaves the title unset.
  const std::vector<Row> rows = {
      {"JSON title", content(R"("{\"title\": \"Startup Tweet Ideas\"}")"), "Startup Tweet Ideas",
       "Generated title for history"},
      {"plain text", content(R"("Startup tweets")"), "Startup tweets",
       "Generated title for history"},
      {"plain text cut to 60", content("\"" + seventy_five + "\""), std::string(60, 't'),
       "Generated title"},
      {"empty", content(R"("")"), "New Chat", "Generated title for history"},
      {"empty JSON title", content(R"("{\"title\":\"\"}")"), "New Chat",
       "Generated title for history"},
      {"error status", json_answer("overloaded", 503), std::nullopt,
       "Failed to get OpenAI response: 503 Service Unavailable overloaded"},
      {"no content", json_answer(R"({"choices":[]})"), std::nullopt,
       "Failed to parse OpenAI response"},
      {"stalled server", Answer{.never_answer = true}, std::nullopt,
       "Failed to generate title for history"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row, so the count of one request below covers this row alone.
    FakeChatServer server;
    server.answer_with(row.answer);
    // `use_model` appends its model, so without this reset every row would add another one named
    // `mine`, and entry 0 could be left over from an earlier row.
    update_state([](AppStateContext& s) {
      s.history_context = HistoryContext{};
      s.models_context = default_models_context();
    });
    clear_log_lines();
    use_model(server, std::string("model-key"));
    EXPECT_EQ(title_after_report(), row.title);
    EXPECT_EQ(count_log_lines(row.logged), 1);
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/chat/completions");
    EXPECT_EQ(sent[0].headers.find("Authorization")->second, "Bearer model-key");
    EXPECT_NE(sent[0].body.find(R"("model":"their-name")"), std::string::npos);
    // In this raw string `\n` is a backslash and a letter, which is how a line break looks inside
    // the JSON body.
    EXPECT_NE(sent[0].body.find(
                  R"(Create a title for this conversation:\n\nUser: tweets about my startup)"),
              std::string::npos);
  }
}

// Neither model has a key, so the server's address alone decides whether the account token is
// sent. The service is configured with `/api` and the model with `/v1`, so the match can't depend
// on the whole base URL.
TEST_F(HistoryTitleTest, TheAccountTokenGoesOnlyToTheServiceApi) {
  service_.answer_with(content(R"("Title")"));
  FakeChatServer other;
  other.answer_with(content(R"("Title")"));
  use_model(other, std::nullopt);
  EXPECT_EQ(title_after_report(), "Title");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].headers.count("Authorization"), 0u);

  update_state([](AppStateContext& s) {
    s.history_context = HistoryContext{};
    s.models_context = default_models_context();
  });
  clear_log_lines();
  use_model(service_, std::nullopt);
  EXPECT_EQ(title_after_report(), "Title");
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].headers.find("Authorization")->second, "Bearer account-token");
}

TEST_F(HistoryTitleTest, NoRequestWithoutAModelOrAnEntry) {
  FakeChatServer server;
  server.answer_with(content(R"("Title")"));
  use_model(server, std::nullopt);
  // Replaces the selection made by `use_model` with a name that no model in the list has.
  update_state([](AppStateContext& s) { s.conversation_model = "deleted"; });
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt, {text("user", "hi")}});
  EXPECT_TRUE(wait_for(
      [] { return count_log_lines("Title generation: Conversation model not found") == 1; }));
  post_and_settle(events::ActionGenerateHistoryTitle{"no-such-entry"});
  // Nothing selected at all is a different case from a selected name that can't be found; neither
  // may lead to a request.
  update_state([](AppStateContext& s) { s.conversation_model.reset(); });
  post_and_settle(events::ActionGenerateHistoryTitle{entries().at(0).id});
  settle();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(entries().at(0).title, std::nullopt);
}

}  // namespace
}  // namespace dravik::testing
