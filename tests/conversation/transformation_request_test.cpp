// The requests of a transformation: where each kind of model is asked and with which
// Authorization, the messages sent, an empty answer, a failed request and a reset mid-answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "conversation/llm_round.h"
#include "conversation/tool_calls.h"
#include "conversation/transformation.h"
#include "records/models.h"
#include "state/state.h"
#include "support/focused_x_client.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/output_world.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

using conversation::current_generation;
using conversation::FollowUpJob;
using namespace std::chrono_literals;

ConversationTextMessage user_text(const std::string& text) {
  return ConversationTextMessage{
      std::nullopt, "user", {llm::ChatCompletionMessageContentText{text}}, utc_now()};
}

// GoogleTest builds a new fixture object for each test, so every test gets its own servers. They
// play the service, the local server and an endpoint of the user's own, each with a different
// answer text. Tests call a round function directly or post an event, then check the requests a
// server recorded, the events delivered or the resulting state.
class TransformationRequestTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    set_service_api_base_url(service.base_url() + "/api");
    // substr(17) drops the scheme, the loopback address and the colon (7 + 9 + 1 characters), so
    // only the port digits reach std::stoi. A base URL of another form, such as one with a host
    // name, would break this.
    install(service.base_url(), static_cast<std::uint16_t>(std::stoi(local.base_url().substr(17))));
    set_state([&](AppStateContext& state) {
      state.models_context = default_models_context();
      ConversationModel local_model =
          user_model("llama-local", local.base_url() + "/v1", std::nullopt);
      // A round for the local model connects to the port given to install(), not to the model's
      // own base URL. AnUnreachableModelLeavesTheDictationOnTheClipboard relies on that: it
      // installs port 1 and leaves this URL alone.
      local_model.is_local = true;
      state.models_context.conversation_models.push_back(local_model);
      state.models_context.conversation_models.push_back(
          user_model("own-keyed", other.base_url() + "/v1", "sk-user"));
      state.models_context.conversation_models.push_back(
          user_model("own-keyless", other.base_url() + "/v1", std::nullopt));
      state.active_persona = pasting_persona();
      state.conversation_context.state = ConversationState::Transforming;
      state.conversation_context.conversation = {user_text("hello")};
    });
  }

  ScriptedChatServer service{{sse_text_answer({"from the service"})}};
  ScriptedChatServer local{{sse_text_answer({"from the local server"})}};
  ScriptedChatServer other{{sse_text_answer({"from another endpoint"})}};
};

// The servers keep their requests for the whole test, so each row waits for one more request than
// its server has had and checks the last. By the end the service has four, the local server two
// and the other endpoint three, one for each of the nine rows.
TEST_F(TransformationRequestTest, EachEndpointGetsItsOwnAuthorization) {
  struct Row {
    const char* model;
    std::optional<std::string> token;
    bool follow_up;
    int server;  // 0 the service, 1 the local server, 2 another endpoint
    const char* path;
    std::optional<std::string> authorization;
    const char* model_name;
  };
  const Row rows[] = {
      {"gpt-4.1", "tok-1", false, 0, "/api/v1/chat/completions", "Bearer tok-1", "gpt-4.1"},
      // Signed out (or the sign-in waits for the keyring): no header at all, never an empty bearer.
      {"gpt-4.1", std::nullopt, false, 0, "/api/v1/chat/completions", std::nullopt, "gpt-4.1"},
      {"gpt-4.1", "", false, 0, "/api/v1/chat/completions", std::nullopt, "gpt-4.1"},
      {"gpt-4.1", "tok-1", true, 0, "/api/v1/chat/completions", "Bearer tok-1", "gpt-4.1"},
      // The local server: no model name, no tools and no token.
      {"llama-local", "tok-1", false, 1, "/v1/chat/completions", std::nullopt, ""},
      {"llama-local", "tok-1", true, 1, "/v1/chat/completions", std::nullopt, "llama-local-served"},
      // A model the user added: its endpoint with its own key, never the account's token.
      {"own-keyed", "tok-1", false, 2, "/v1/chat/completions", "Bearer sk-user",
       "own-keyed-served"},
      {"own-keyed", "tok-1", true, 2, "/v1/chat/completions", "Bearer sk-user", "own-keyed-served"},
      {"own-keyless", "tok-1", false, 2, "/v1/chat/completions", std::nullopt,
       "own-keyless-served"},
  };
  std::size_t seen[3] = {0, 0, 0};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.model) + (row.follow_up ? " follow-up" : " first round"));
    // The token changes in the state after install() has run, so a round has to read it anew for
    // its request; a copy kept from an earlier row would give the wrong header.
    set_state([&](AppStateContext& state) { state.account_context.account.token = row.token; });
    std::vector<ConversationMessage> conversation{user_text("hello")};
    if (row.follow_up) {
      conversation::run_follow_up_transformation_thread(
          FollowUpJob{current_generation(), row.model, conversation});
    } else {
      conversation::run_transformation_thread(current_generation(), row.model, conversation);
    }
    ScriptedChatServer& server = row.server == 0 ? service : row.server == 1 ? local : other;
    std::size_t index = static_cast<std::size_t>(row.server);
    auto requests = server.wait_for_requests(++seen[index]);
    ASSERT_EQ(requests.size(), seen[index]);
    const ChatRequest& request = requests.back();
    EXPECT_EQ(request.path, row.path);
    EXPECT_EQ(request.authorization, row.authorization);
    EXPECT_EQ(request.body["model"], row.model_name);
    // Only the local server's first round goes without tools; its follow-up does carry them, as do
    // the rounds of the other models in the table.
    EXPECT_EQ(request.body["tools"].is_null(),
              std::string(row.model) == "llama-local" && !row.follow_up);
  }
  EXPECT_EQ(seen[0] + seen[1] + seen[2], std::size(rows));
}

// The service refuses a request without a sign-in: the person reads why and what to do, and a
// refusal of a request that carried a token keeps the service's own words.
TEST_F(TransformationRequestTest, ARefusalForWantOfASignInSaysSo) {
  HttpServer refusing;
  refusing.server().Post(".*", [](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
    response.set_content(R"({"error":"missing credentials"})", "application/json");
  });
  refusing.start();
  set_service_api_base_url(refusing.base_url() + "/api");
  install(refusing.base_url(), static_cast<std::uint16_t>(std::stoi(local.base_url().substr(17))));
  struct Row {
    std::optional<std::string> token;
    bool not_signed_in;
  };
  std::size_t refused = 0;
  for (const Row& row : {Row{std::nullopt, true}, Row{"expired-token", false}}) {
    SCOPED_TRACE(row.token.value_or("signed out"));
    set_state([&](AppStateContext& state) { state.account_context.account.token = row.token; });
    conversation::run_transformation_thread(current_generation(), "gpt-4.1", {user_text("hello")});
    // The events of earlier rows stay recorded, so the index picks this row's error: 0 for the
    // signed-out row, 1 for the expired token. Without it the second row would read the first
    // row's message again.
    auto error = wait_for_event<events::ActionTransformationError>(refused++);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value == conversation::kNotSignedIn, row.not_signed_in) << error->value;
    if (!row.not_signed_in) {
      EXPECT_THAT(error->value, ::testing::HasSubstr("401"));
    }
  }
}

// The stream is complete and the request succeeds, but it carries no piece of text. That counts as
// a failure, so the user reads an error instead of getting an empty success, and the conversation
// goes back to Idle.
TEST_F(TransformationRequestTest, AnAnswerWithoutTextEndsWithAnError) {
  ScriptedChatServer empty{{sse_text_answer({})}};
  set_state([&](AppStateContext& state) {
    state.models_context.conversation_models.push_back(
        user_model("silent", empty.base_url() + "/v1", std::nullopt));
  });
  conversation::run_transformation_thread(current_generation(), "silent", {user_text("hello")});
  auto error = wait_for_event<events::ActionTransformationError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->value, "The model gave no answer. Please try again.");
  AppStateContext state = wait_for_state([](const AppStateContext& s) {
    return s.conversation_context.state == ConversationState::Idle;
  });
  EXPECT_EQ(state.conversation_context.state, ConversationState::Idle);
  auto names = delivered_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "ActionTransformationSuccess"), 0);
}

TEST_F(TransformationRequestTest, AFailedRequestIsReportedOnce) {
  set_state([&](AppStateContext& state) {
    state.models_context.conversation_models.push_back(
        user_model("unreachable", "http://127.0.0.1:1/v1", std::nullopt));
  });
  conversation::run_transformation_thread(current_generation(), "unreachable",
                                          {user_text("hello")});
  // Comparing the whole list, not just looking for an error, is what proves "once": a second
  // error, a chunk or a success would show up here.
  auto names = delivered_names();
  EXPECT_EQ(names, std::vector<std::string>{"ActionTransformationError"});
  auto error = wait_for_event<events::ActionTransformationError>();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->value.starts_with("Failed to get OpenAI response: ")) << error->value;
}

// The language model cannot be reached: the user reads so in plain words, the dictation waits
// on the clipboard, and the transport's own text goes to the log only.
TEST_F(TransformationRequestTest, AnUnreachableModelLeavesTheDictationOnTheClipboard) {
  if (!require_tool("xclip", "xclip")) return;
  struct Row {
    const char* name;
    const char* model;
  };
  const Row rows[] = {
      {"the local server is not running", "llama-local"},
      {"the endpoint of the user's model is gone", "gone"},
  };
  install(service.base_url(), 1);  // nothing listens on the local server's port
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts as if a recording were being transcribed, with no conversation and no
    // errors. Clearing the errors matters for the second row: otherwise its wait could end on the
    // first row's error, and the count of one would fail.
    set_state([&](AppStateContext& state) {
      state.models_context.conversation_models.push_back(
          user_model("gone", "http://127.0.0.1:1/v1", std::nullopt));
      state.conversation_model = row.model;
      state.conversation_context.state = ConversationState::Transcribing;
      state.conversation_context.conversation.clear();
      state.errors.clear();
    });
    LogCapture log;
    // This test posts the transcription event instead of calling the round, so the whole path
    // runs: the transcript becomes a message, the chosen model is asked, the failure is shown and
    // the text is put on the clipboard.
    ASSERT_TRUE(send_event(events::ActionTranscriptionSuccess{"call the dentist on monday"}).ok());

    AppStateContext state = wait_for_state([](const AppStateContext& s) {
      return s.conversation_context.state == ConversationState::Idle && !s.errors.empty();
    });
    delivered_names();  // the listener is done with the error
    ASSERT_EQ(state.errors.size(), 1u);
    EXPECT_EQ(state.errors[0].message,
              "Failed to get OpenAI response: the language model could not be reached. Check the "
              "network connection, then try again. Your dictation is on the clipboard.");
    EXPECT_EQ(clipboard_text(), "call the dentist on monday");
    EXPECT_THAT(
        log.text(),
        ::testing::HasSubstr(
            "error Error: Failed to get OpenAI response: Failed to connect to 127.0.0.1 port 1"));
  }
}

// An answer cut before its end marker is not taken for a whole one: the text
// that came was shown, then the cut is the round's error and nothing succeeds.
TEST_F(TransformationRequestTest, AnAnswerCutBeforeItsEndMarkerIsAnError) {
  std::string whole = sse_text_answer({"half of ", "an answer"});
  // rfind finds the last marker and the copy stops just before it, so the text pieces arrive
  // intact and only the ending is absent. A reader that took the closed connection for the end of
  // the answer would report success here.
  ScriptedChatServer cut{{whole.substr(0, whole.rfind("data: [DONE]"))}};
  set_state([&](AppStateContext& state) {
    state.models_context.conversation_models.push_back(
        user_model("cut", cut.base_url() + "/v1", std::nullopt));
  });
  conversation::run_transformation_thread(current_generation(), "cut", {user_text("hello")});
  auto error = wait_for_event<events::ActionTransformationError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->value,
            "Failed to get OpenAI response: the answer ended before its end marker [DONE]: it is "
            "incomplete");
  auto names = delivered_names();
  // Two text pieces give three chunk events, so the count is not simply the number of pieces. They
  // are delivered even though the round ends in an error.
  EXPECT_EQ(std::count(names.begin(), names.end(), "ActionTransformationChunk"), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ActionTransformationSuccess"), 0);
}

// A model on this machine may read a long prompt for minutes before its first word: it gets
// that time, while the service and endpoints elsewhere keep their shorter limit.
TEST_F(TransformationRequestTest, AModelOnThisMachineHasTimeToReadThePrompt) {
  struct Row {
    const char* name;
    const char* model;
    bool follow_up;
    bool answered;
  };
  const Row rows[] = {
      {"the local server", "llama-local", false, true},
      {"the local server after tool calls", "llama-local", true, true},
      {"a user's model at a loopback address", "own-keyless", false, true},
      {"the service", "gpt-4.1", false, false},
  };
  conversation::ChatTimeouts timeouts;
  // The limit of 300 ms is well below the servers' delay of one second, so a round held to it must
  // fail, and one that succeeds was given longer. The service is a server on this machine here
  // too, yet it keeps the short limit: being the service decides, not the address.
  timeouts.idle = 300ms;
  install(service.base_url(), static_cast<std::uint16_t>(std::stoi(local.base_url().substr(17))),
          timeouts);
  for (ScriptedChatServer* server : {&service, &local, &other}) server->delay_answers(1s);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // delivered_names() also returns the events of earlier rows, so they are counted now and cut
    // off below, leaving only what this row caused.
    auto before = delivered_names();
    std::vector<ConversationMessage> conversation{user_text("summarise this long report")};
    if (row.follow_up) {
      conversation::run_follow_up_transformation_thread(
          FollowUpJob{current_generation(), row.model, conversation});
    } else {
      conversation::run_transformation_thread(current_generation(), row.model, conversation);
    }
    auto names = delivered_names();
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(before.size()));
    if (row.answered) {
      EXPECT_EQ(std::count(names.begin(), names.end(), "ActionTransformationSuccess"), 1)
          << ::testing::PrintToString(names);
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"ActionTransformationError"});
    }
  }
}

TEST_F(TransformationRequestTest, AMissingModelIsAUserVisibleError) {
  conversation::run_transformation_thread(current_generation(), "deleted-model",
                                          {user_text("hello")});
  // Nothing is waited for here, unlike in the other error tests: the error and the Idle state must
  // be in place when the call returns.
  AppStateContext state = get_state();
  EXPECT_EQ(state.conversation_context.state, ConversationState::Idle);
  ASSERT_FALSE(state.errors.empty());
  EXPECT_EQ(state.errors.back().message,
            "Transformation model not found. Please pick a model in the settings.");
  // A wait of 0 ms just looks at what has come. The call has already returned, so a request sent
  // for the unknown model would have been made by now.
  EXPECT_TRUE(service.wait_for_requests(1, 0ms).empty());
}

TEST_F(TransformationRequestTest, AResetCancelsTheRequestAndItsEventsAreDropped) {
  ScriptedChatServer slow{{ScriptedChatServer::kHoldOpen}};
  set_state([&](AppStateContext& state) {
    state.models_context.conversation_models.push_back(
        user_model("slow", slow.base_url() + "/v1", std::nullopt));
  });
  // The call blocks until its round ends, so it needs a thread of its own. It reads
  // current_generation() on that thread; waiting for the first chunk below makes sure this happens
  // before the generation advances.
  auto round = std::async(std::launch::async, [] {
    conversation::run_transformation_thread(current_generation(), "slow", {user_text("hello")});
  });
  ASSERT_TRUE(wait_for_event<events::ActionTransformationChunk>());

  conversation::advance_generation();
  // The server sees the connection close, so the request is really cancelled and not just ignored.
  // The round must then return by itself within 20 seconds, and neither a success nor an error
  // from it may be delivered.
  EXPECT_TRUE(slow.wait_for_disconnect());
  ASSERT_EQ(round.wait_for(20s), std::future_status::ready);
  auto names = delivered_names();
  EXPECT_EQ(names, std::vector<std::string>{"ActionTransformationChunk"});
}

// A new conversation begun while an answer is still arriving: what the old round posts after
// the reset and the new message, its chunks and its success, waits in the event queue behind
// them and never reaches the new conversation, nor ends its round early.
TEST_F(TransformationRequestTest, AnOldAnswerQueuedBehindAResetStaysOutOfTheNewOne) {
  if (!require_tool("xclip", "xclip")) return;
  FocusedXClient client;
  ASSERT_TRUE(client.ready());
  // The answers go out in the order of the requests. The old round asks while the processor is
  // held, so it gets "old answer"; the new round can start only after the release and gets "new
  // answer".
  ScriptedChatServer answers{
      {sse_text_answer({"old ", "answer"}), sse_text_answer({"new ", "answer"})}};
  set_state([&](AppStateContext& state) {
    state.models_context.conversation_models.push_back(
        user_model("paced", answers.base_url() + "/v1", std::nullopt));
    state.conversation_model = "paced";
  });
  // Taken before the reset is posted, so the round below belongs to the old conversation whatever
  // happens to the generation later.
  const conversation::Generation old_round = current_generation();
  {
    // While this object lives, posted events wait in the queue. It fills with the reset, the
    // message "second" and then the old round's events; leaving the block lets the processor take
    // them in that order.
    HeldProcessor held;
    ASSERT_TRUE(send_event(events::ActionStartNewConversation{}).ok());
    ASSERT_TRUE(send_event(events::ActionTextMessage{"second"}).ok());
    // The old round runs to its end meanwhile, the reset not yet handled.
    conversation::run_transformation_thread(old_round, "paced", {user_text("first")});
  }

  AppStateContext state = wait_for_state([](const AppStateContext& s) {
    // Idle alone is not enough, as the conversation may be idle between the reset and the new
    // message. Three messages mean that the new answer is in: system, user and assistant.
    return s.conversation_context.state == ConversationState::Idle &&
           s.conversation_context.conversation.size() >= 3;
  });
  ASSERT_EQ(answers.wait_for_requests(2).size(), 2u);
  const auto& conversation = state.conversation_context.conversation;
  ASSERT_EQ(conversation.size(), 3u);
  EXPECT_EQ(std::get<ConversationTextMessage>(conversation[0]).role, "system");
  const auto& user = std::get<ConversationTextMessage>(conversation[1]);
  EXPECT_EQ(std::get<llm::ChatCompletionMessageContentText>(user.content.at(0)).text, "second");
  const auto& answer = std::get<ConversationTextMessage>(conversation[2]);
  EXPECT_EQ(answer.role, "assistant");
  EXPECT_EQ(std::get<llm::ChatCompletionMessageContentText>(answer.content.at(0)).text,
            "new answer");
  EXPECT_EQ(client.wait_for_pastes(1), std::vector<std::string>{"new answer"});
  EXPECT_EQ(clipboard_text(), "new answer");
}

TEST_F(TransformationRequestTest, FollowUpRoundsAreCapped) {
  std::vector<ConversationMessage> conversation{user_text("loop forever")};
  // The loop includes its upper bound, so it builds one pair of call and result more than the cap:
  // 17 pairs for a cap of 16. The name before :: is looked up among namespaces and types only, so
  // the local variable conversation does not hide the namespace.
  for (int i = 0; i <= conversation::kMaxFollowUpRounds; ++i) {
    std::string id = "call_" + std::to_string(i);
    conversation.push_back(
        ConversationToolCallMessage{"assistant", {{id, {"notes", "search", "{}"}}}, utc_now()});
    conversation.push_back(
        ConversationToolCallResultMessage{"tool", id, "{\"content\":[]}", utc_now()});
  }
  // The job holds no round counter, only the generation, the model and the conversation, so the
  // number of rounds has to come from the messages themselves.
  conversation::run_follow_up_transformation_thread(
      FollowUpJob{current_generation(), "gpt-4.1", conversation});
  auto error = wait_for_event<events::ActionTransformationError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->value, "The model kept calling tools and was stopped after 16 rounds.");
  EXPECT_TRUE(service.wait_for_requests(1, 0ms).empty());

  // One round fewer is still allowed.
  conversation.resize(conversation.size() - 2);
  conversation::run_follow_up_transformation_thread(
      FollowUpJob{current_generation(), "gpt-4.1", conversation});
  EXPECT_EQ(service.wait_for_requests(1).size(), 1u);
}

// No server or state is needed, as build_chat_messages() works on the conversation and persona it
// is given. Four stored messages become six, because the persona's one non-blank example adds a
// user and an assistant message right after the system prompt.
TEST(ChatMessagesTest, TheConversationIsSentAsStoredWithThePersonasExamples) {
  DateTime at{1741338331, 0};
  std::vector<ConversationMessage> conversation{
      ConversationTextMessage{
          std::nullopt, "system", {llm::ChatCompletionMessageContentText{"Be brief."}}, at},
      ConversationTextMessage{
          "/tmp/recording.wav",
          "user",
          {llm::ChatCompletionMessageContentImage{{"data:image/png;base64,AAAA"}},
           llm::ChatCompletionMessageContentText{"what is this"}},
          at},
      ConversationToolCallMessage{"assistant",
                                  {{"call_1", {"files", "read--all", R"({"path":"/a"})"}},
                                   {"call_2", {"files", "list", ""}}},
                                  at},
      ConversationToolCallResultMessage{"tool", "call_1", "{\"content\":[]}", at},
  };
  auto messages = conversation::build_chat_messages(conversation, pasting_persona());
  nlohmann::json sent = nlohmann::json::array();
  for (const auto& message : messages)
    sent.push_back(llm::chat_completion_message_to_json(message));

  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1]["role"], "user");
  EXPECT_EQ(sent[1]["content"][0]["text"], "hi");
  EXPECT_EQ(sent[2]["content"][0]["text"], "Hello there.");  // the blank example gives nothing
  EXPECT_EQ(sent[3]["content"][0]["type"], "image_url");
  EXPECT_FALSE(sent[3].contains("audio_file_path"));
  EXPECT_EQ(sent[4]["tool_calls"][0]["function"]["name"], "files--read--all");
  EXPECT_EQ(sent[4]["tool_calls"][0]["function"]["arguments"], R"({"path":"/a"})");
  EXPECT_EQ(sent[4]["tool_calls"][0]["type"], "function");
  EXPECT_EQ(sent[5]["tool_call_id"], "call_1");
  EXPECT_FALSE(sent[5].contains("created_at"));

  // Without a system message no examples are added.
  auto plain = conversation::build_chat_messages({conversation.begin() + 1, conversation.end()},
                                                 pasting_persona());
  EXPECT_EQ(plain.size(), 3u);
}

}  // namespace
}  // namespace dravik::testing
