// From the transcript to the text received by a focused X client: pasted at once without a
// persona, the persona's streamed answer, and an answer after a tool call.

#include <gtest/gtest.h>

#include <cstdlib>

#include "conversation/pipeline.h"
#include "platform/x11/x11_keys.h"
#include "platform/xtest_keys.h"
#include "records/models.h"
#include "state/state.h"
#include "support/focused_x_client.h"
#include "support/output_world.h"
#include "support/process.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

using conversation::conversation_pipeline;
using conversation::current_generation;
using conversation::McpTool;
using conversation::McpToolResult;
using conversation::TransformationJob;
using namespace std::chrono_literals;

// Adds the setup shared by the tests that need a persona. Tests that leave use_service out run
// without an active persona, and their transcript is pasted as it is.
class TransformationPasteTest : public OutputTest {
 protected:
  // The service API at `server`, its built-in models, a signed-in user and a pasting persona.
  static void use_service(const ScriptedChatServer& server) {
    set_service_api_base_url(server.base_url() + "/api");
    install(server.base_url());
    set_state([](AppStateContext& state) {
      state.models_context = default_models_context();
      state.conversation_model = "gpt-4.1-mini";
      state.active_persona = pasting_persona();
      state.account_context.account.token = "tok-123";
    });
  }
};

TEST_F(TransformationPasteTest, WithoutPersonaTheTranscriptIsPastedAndStaysOnTheClipboard) {
  if (!require_tool("xclip", "xclip")) return;
  FocusedXClient client;
  ASSERT_TRUE(client.ready());
  // No persona is set here, which selects the direct paste. The audio path is set so that the test
  // can find it again on the user message made from the transcript.
  set_state([](AppStateContext& state) {
    state.conversation_model = "gpt-4.1-mini";
    state.conversation_context.current_audio_file_path = "/tmp/recording_1.wav";
  });

  conversation_pipeline().start_transformation(
      TransformationJob{current_generation(), "hello from the microphone", false});

  // The count covers the client's whole life: the later wait for 2 returns this paste and the next
  // one together.
  EXPECT_EQ(client.wait_for_pastes(1), std::vector<std::string>{"hello from the microphone"});
  // Read right after the paste without waiting, so the pipeline must be idle again and have stored
  // the message by then.
  AppStateContext state = get_state();
  EXPECT_EQ(state.conversation_context.state, ConversationState::Idle);
  ASSERT_EQ(state.conversation_context.conversation.size(), 1u);
  const auto& user = std::get<ConversationTextMessage>(state.conversation_context.conversation[0]);
  EXPECT_EQ(user.role, "user");
  EXPECT_EQ(user.audio_file_path, "/tmp/recording_1.wav");

  // Still served after the paste: another program reads it, and a second paste gives it again.
  EXPECT_EQ(clipboard_text(), "hello from the microphone");
  conversation_pipeline().paste_on_main_thread("hello from the microphone");
  EXPECT_EQ(client.wait_for_pastes(2),
            (std::vector<std::string>{"hello from the microphone", "hello from the microphone"}));
}

// A dictation that heard nothing pastes nothing and leaves the person's clipboard as it was,
// with or without a persona; the person is told.
TEST_F(TransformationPasteTest, ABlankTranscriptIsToldAndNeitherPastedNorCopied) {
  if (!require_tool("xclip", "xclip")) return;
  // Has an answer ready, so a blank transcript that was sent to the model by mistake would show up
  // as a request and a paste.
  ScriptedChatServer service({sse_text_answer({"anything"})});
  // The order matters: use_service sets the persona and nothing in the loop takes it away, so the
  // rounds without one have to come first.
  for (const bool persona : {false, true}) {
    for (const char* blank : {"", " ", " \n\t "}) {
      SCOPED_TRACE(::testing::Message()
                   << "persona " << persona << ", transcript '" << blank << "'");
      // A new client for each round starts with no pastes.
      FocusedXClient client;
      ASSERT_TRUE(client.ready());
      // Puts a known text on the clipboard, so that a blank transcript copied over it would be
      // noticed.
      auto copied =
          run_command({"xclip", "-i", "-selection", "clipboard"}, 10s, "the person's own text");
      ASSERT_EQ(copied.exit_code, 0) << copied.err;
      // The wait below ends as soon as there is an error; one left from the round before would end
      // it too early.
      set_state([](AppStateContext& state) { state.errors.clear(); });
      if (persona) use_service(service);

      conversation_pipeline().start_transformation(
          TransformationJob{current_generation(), blank, false});

      AppStateContext state =
          wait_for_state([](const AppStateContext& s) { return !s.errors.empty(); });
      ASSERT_EQ(state.errors.size(), 1u);
      EXPECT_EQ(state.errors[0].message, "Nothing was heard. Please speak again.");
      EXPECT_EQ(state.conversation_context.state, ConversationState::Idle);
      // Nothing signals that a paste did not happen, so the test gives it half a second to turn
      // up.
      EXPECT_TRUE(client.wait_for_pastes(1, 500ms).empty());
      EXPECT_EQ(clipboard_text(), "the person's own text");
    }
  }
  // Covers all six rounds at once, as they share one service.
  EXPECT_TRUE(service.wait_for_requests(1, 200ms).empty());
}

// A recording that ended by itself while the shortcut is held: the paste waits for the keys,
// which would otherwise make its Ctrl+V another combination.
TEST_F(TransformationPasteTest, ThePasteWaitsUntilTheShortcutsKeysAreUp) {
  FocusedXClient client;
  ASSERT_TRUE(client.ready());
  // The shortcut callback does nothing and dispatch runs its work at once on the calling thread,
  // since the test needs only the knowledge of which keys are down.
  auto made = platform::X11GlobalKeys::create(
      {.on_shortcut = [](auto&&...) {}, .dispatch = [](std::function<void()> work) { work(); }});
  ASSERT_TRUE(made.ok()) << made.error();
  std::shared_ptr<platform::GlobalKeys> keys = std::move(*made);
  // Hands the key watcher to the pipeline. No model is asked in this test, so the address needs no
  // server behind it.
  install("http://127.0.0.1:1", 1, {}, keys);
  XTestKeys fingers;
  fingers.press("ctrl+space");

  conversation_pipeline().paste_on_main_thread("said while holding");

  // The paste has to stay away while ctrl+space is held; once the keys are released, the same
  // request must go through without being made again.
  EXPECT_TRUE(client.wait_for_pastes(1, 800ms).empty());
  fingers.release("ctrl+space");
  EXPECT_EQ(client.wait_for_pastes(1), std::vector<std::string>{"said while holding"});
  // Installs once more without the key watcher, so that the one made here is not left in use after
  // the test.
  install("http://127.0.0.1:1");
}

TEST_F(TransformationPasteTest, ThePersonasStreamedAnswerIsPasted) {
  if (!require_tool("xclip", "xclip")) return;
  FocusedXClient client;
  ASSERT_TRUE(client.ready());
  // The pieces are joined as they come, with no blanks added or removed: "Dear team, ", "hello "
  // and "and thanks." give one sentence and one paste.
  ScriptedChatServer service({sse_text_answer({"Dear team, ", "hello ", "and thanks."})});
  use_service(service);

  conversation_pipeline().start_transformation(
      TransformationJob{current_generation(), "hello team", true});

  EXPECT_EQ(client.wait_for_pastes(1), std::vector<std::string>{"Dear team, hello and thanks."});
  EXPECT_EQ(clipboard_text(), "Dear team, hello and thanks.");
  auto requests = service.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer tok-123");
  const nlohmann::json& body = requests[0].body;
  EXPECT_EQ(body["model"], "gpt-4.1-mini");
  EXPECT_EQ(body["stream"], true);
  // Without tools the field is still sent, as an empty array.
  EXPECT_EQ(body["tools"], nlohmann::json::array());
  // The system text comes first and the transcript last; the user's "hi" and the assistant message
  // between them are not from this dictation.
  ASSERT_EQ(body["messages"].size(), 4u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  std::string system = body["messages"][0]["content"][0]["text"];
  // The time changes from run to run, so only the text around it is compared: the opening tag,
  // then the closing tag directly followed by the persona's prompt.
  EXPECT_TRUE(system.starts_with("<current_time>")) << system;
  EXPECT_TRUE(system.ends_with("</current_time>\nRewrite the text politely.")) << system;
  EXPECT_EQ(body["messages"][1]["content"][0]["text"], "hi");
  EXPECT_EQ(body["messages"][2]["role"], "assistant");
  EXPECT_EQ(body["messages"][3]["content"][0]["text"], "hello team");
  EXPECT_EQ(get_state().conversation_context.state, ConversationState::Idle);
}

TEST_F(TransformationPasteTest, AToolCallIsAnsweredAndTheFollowUpRoundGivesTheText) {
  FocusedXClient client;
  ASSERT_TRUE(client.ready());
  // The tool handler may run on another thread than the test, so the list of calls is locked on
  // both sides.
  std::mutex mutex;
  std::vector<std::string> calls;
  conversation::tool_servers().list_tools = [] {
    return std::vector<McpTool>{{"notes", "search", "Searches the notes",
                                 R"({"type":"object","properties":{"q":{"type":"string"}}})"}};
  };
  conversation::tool_servers().call_tool =
      [&](const std::string& client_name, const std::string& tool,
          const std::optional<std::string>& arguments) -> Result<McpToolResult> {
    std::lock_guard lock(mutex);
    calls.push_back(client_name + " " + tool + " " + arguments.value_or("none"));
    return McpToolResult{R"([{"type":"text","text":"3 notes about groceries"}])", std::nullopt};
  };
  // The answers are given in order: the first request gets the tool call, the follow-up gets the
  // text. The model sees client and tool joined as `notes--search`; the handler must get them
  // apart again, as `notes` and `search`.
  ScriptedChatServer service(
      {sse_tool_call_answer({{"call_1", "notes--search", R"({"q":"groceries"})"}}),
       sse_text_answer({"You have 3 grocery notes."})});
  use_service(service);

  conversation_pipeline().start_transformation(
      TransformationJob{current_generation(), "what about groceries", true});

  // The tool call itself must paste nothing: the first and only paste is the text of the second
  // round.
  EXPECT_EQ(client.wait_for_pastes(1), std::vector<std::string>{"You have 3 grocery notes."});
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, std::vector<std::string>{R"(notes search {"q":"groceries"})"});
  }
  auto requests = service.wait_for_requests(2);
  ASSERT_EQ(requests.size(), 2u);
  const nlohmann::json& tool = requests[0].body["tools"][0];
  EXPECT_EQ(tool["function"]["name"], "notes--search");
  EXPECT_EQ(tool["function"]["description"], "Searches the notes");
  EXPECT_EQ(tool["function"]["parameters"]["properties"]["q"]["type"], "string");
  // The follow-up carries the call as the model made it and the tool's answer.
  EXPECT_EQ(requests[1].authorization, "Bearer tok-123");
  const nlohmann::json& messages = requests[1].body["messages"];
  // The first round's four messages, then the assistant message with the call and the tool message
  // with its result: 4 + 2 = 6.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[4]["tool_calls"][0]["function"]["name"], "notes--search");
  EXPECT_EQ(messages[4]["tool_calls"][0]["function"]["arguments"], R"({"q":"groceries"})");
  EXPECT_EQ(messages[5]["role"], "tool");
  EXPECT_EQ(messages[5]["tool_call_id"], "call_1");
  // The result is sent as a string that holds JSON, not as a nested object, so it is compared
  // character by character.
  EXPECT_EQ(messages[5]["content"],
            R"({"content":[{"type":"text","text":"3 notes about groceries"}]})");
}

}  // namespace
}  // namespace dravik::testing
