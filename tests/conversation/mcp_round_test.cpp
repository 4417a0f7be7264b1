// A transformation round with real MCP servers: the "conversation", "history" and
// "mcp_processor" listeners and the pipeline as the app installs them, the servers started by
// the MCP processor, a chat model of the test's own on 127.0.0.1 that calls a tool and then
// answers, and a focused X client that receives the paste.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/mcp_tool_servers.h"
#include "base/uuid.h"
#include "conversation/conversation_listener.h"
#include "conversation/output_pipeline.h"
#include "conversation/pipeline.h"
#include "history/history_entries.h"
#include "mcp/mcp_listener.h"
#include "mcp/mcp_peers.h"
#include "mcp/servers.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/focused_x_client.h"
#include "support/output_world.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/xvfb.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// ---- the chat model ----

std::string sse(const json& data) { return "data: " + data.dump() + "\n\n"; }

// One chunk of a streamed answer as the OpenAI API sends it.
json stream_chunk(const json& delta, const json& finish_reason = nullptr) {
  return {{"id", "chatcmpl-B9MBs8CjcvOU2jLn4n570S5qMJKcT"},
          {"object", "chat.completion.chunk"},
          {"created", 1765800000},
          {"model", "test-model-served"},
          {"service_tier", "default"},
          {"system_fingerprint", "fp_6f2eabb9a5"},
          {"choices",
           {{{"index", 0},
             {"delta", delta},
             {"logprobs", nullptr},
             {"finish_reason", finish_reason}}}}};
}

// The call with its arguments in three fragments, as models stream them.
std::vector<std::string> tool_call_stream(const std::string& id, const std::string& name,
                                          const std::string& arguments) {
  std::vector<std::string> events;
  events.push_back(sse(stream_chunk({{"role", "assistant"},
                                     {"content", nullptr},
                                     {"refusal", nullptr},
                                     {"tool_calls",
                                      {{{"index", 0},
                                        {"id", id},
                                        {"type", "function"},
                                        {"function", {{"name", name}, {"arguments", ""}}}}}}})));
  const std::size_t third = arguments.size() / 3;
  for (std::string piece :
       {arguments.substr(0, third), arguments.substr(third, third), arguments.substr(2 * third)}) {
    events.push_back(sse(
        stream_chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", piece}}}}}}})));
  }
  events.push_back(sse(stream_chunk(json::object(), "tool_calls")));
  events.push_back("data: [DONE]\n\n");
  return events;
}

std::vector<std::string> text_stream(const std::vector<std::string>& texts) {
  std::vector<std::string> events;
  events.push_back(
      sse(stream_chunk({{"role", "assistant"}, {"content", ""}, {"refusal", nullptr}})));
  for (const std::string& text : texts) events.push_back(sse(stream_chunk({{"content", text}})));
  events.push_back(sse(stream_chunk(json::object(), "stop")));
  events.push_back("data: [DONE]\n\n");
  return events;
}

struct StreamedRequest {
  std::optional<std::string> authorization;
  json body;
};

// An OpenAI-compatible chat endpoint at "<base>/v1": a streamed request whose last message is
// not a tool result is answered with one call of `function`; the request after the tool result
// with `answer`. Title requests (a response format, no stream) get a title.
class ToolCallingModel {
 public:
  static constexpr const char* kCallId = "call_Qx7sW2bq9VfZ1mK0";

  ToolCallingModel(std::string function, std::string arguments, std::vector<std::string> answer)
      : function_(std::move(function)),
        arguments_(std::move(arguments)),
        answer_(std::move(answer)) {
    http_.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                       httplib::Response& response) {
      json body = json::parse(request.body, nullptr, false);
      if (body.is_object() && body.contains("response_format")) {
        json title = {
            {"id", "chatcmpl-title"},
            {"object", "chat.completion"},
            {"created", 1765800000},
            {"model", "test-model-served"},
            {"choices",
             {{{"index", 0},
               {"message",
                {{"role", "assistant"},
                 {"content", R"({"title":"Echo check"})"},
                 {"refusal", nullptr}}},
               {"logprobs", nullptr},
               {"finish_reason", "stop"}}}},
            {"usage", {{"prompt_tokens", 80}, {"completion_tokens", 6}, {"total_tokens", 86}}}};
        response.set_content(title.dump(), "application/json");
        return;
      }
      bool after_tool = body.is_object() && body["messages"].is_array() &&
                        !body["messages"].empty() &&
                        body["messages"].back().value("role", "") == "tool";
      {
        std::lock_guard lock(mutex_);
        StreamedRequest recorded{std::nullopt, body};
        if (request.has_header("Authorization"))
          recorded.authorization = request.get_header_value("Authorization");
        requests_.push_back(std::move(recorded));
      }
      changed_.notify_all();
      auto events = std::make_shared<std::vector<std::string>>(
          after_tool ? text_stream(answer_) : tool_call_stream(kCallId, function_, arguments_));
      response.set_chunked_content_provider("text/event-stream",
                                            [events](std::size_t, httplib::DataSink& sink) {
                                              for (const std::string& event : *events) {
                                                if (!sink.write(event.data(), event.size()))
                                                  return false;
                                              }
                                              sink.done();
                                              return true;
                                            });
    });
    http_.start();
  }

  std::string base_url() const { return http_.base_url() + "/v1"; }

  std::vector<StreamedRequest> wait_for_requests(std::size_t count,
                                                 std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  std::string function_;
  std::string arguments_;
  std::vector<std::string> answer_;
  HttpServer http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StreamedRequest> requests_;
};

// ---- the app ----

MainLoopShell& main_loop() {
  static MainLoopShell* shell = new MainLoopShell();  // the processor and the state keep it
  return *shell;
}

std::filesystem::path cache_dir() {
  return std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "app.ovrant.dravik";
}

AppStateContext wait_until(const std::function<bool(const AppStateContext&)>& condition,
                           Clock::time_point deadline) {
  while (true) {
    AppStateContext state = get_state();
    if (condition(state) || Clock::now() > deadline) return state;
    std::this_thread::sleep_for(10ms);
  }
}

const MCPServerConfig* config_of(const AppStateContext& state, const std::string& key) {
  for (const MCPServerConfig& config : state.mcp_context.server_configs) {
    if (config.key == key) return &config;
  }
  return nullptr;
}

bool in_state(const AppStateContext& state, const std::string& key, MCPServerState wanted) {
  const MCPServerConfig* config = config_of(state, key);
  return config != nullptr && config->state == wanted;
}

// The final answer of a finished transformation.
std::optional<std::string> final_answer(const AppStateContext& state) {
  const auto& conversation = state.conversation_context.conversation;
  if (state.conversation_context.state != ConversationState::Idle || conversation.empty())
    return std::nullopt;
  const auto* text = std::get_if<ConversationTextMessage>(&conversation.back());
  if (text == nullptr || text->role != "assistant" || text->content.empty()) return std::nullopt;
  const auto* part = std::get_if<llm::ChatCompletionMessageContentText>(&text->content.back());
  if (part == nullptr) return std::nullopt;
  return part->text;
}

// The conversation as history keeps it: without the persona's system prompt.
std::vector<ConversationMessage> without_system(
    const SharedList<ConversationMessage>& conversation) {
  std::vector<ConversationMessage> out;
  for (const ConversationMessage& message : conversation) {
    const auto* text = std::get_if<ConversationTextMessage>(&message);
    if (text == nullptr || text->role != "system") out.push_back(message);
  }
  return out;
}

std::vector<ConversationMessage> history_messages(const History& entry) {
  return {entry.conversation.begin(), entry.conversation.end()};
}

// The round is over in every listener: the answer is final and its history entry holds the
// whole exchange (the history event follows the one that wrote the clipboard).
AppStateContext wait_for_kept_answer(const std::string& answer, Clock::time_point deadline) {
  return wait_until(
      [&](const AppStateContext& s) {
        return final_answer(s) == answer && s.history_context.history.size() == 1 &&
               history_messages(s.history_context.history[0]) ==
                   without_system(s.conversation_context.conversation);
      },
      deadline);
}

MCPServerConfig local_server(const std::string& key, const std::string& command,
                             std::map<std::string, std::string> environment = {}) {
  MCPServerConfig config;
  config.id = new_uuid_v4();
  config.name = "Server " + key;
  config.key = key;
  config.kind = mcp_server_kind::Local{command, std::move(environment)};
  config.enabled = true;
  return config;
}

// One process: a private home, Xvfb, a main loop of the test's own, the real state and event
// processor, and the app's own set-up of the pipeline, the MCP tool servers, history and their
// listeners, in the app's order. Each test starts from an empty conversation, no servers and no
// errors, and must leave no process of its servers behind.
class McpRoundTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    static TempHome* home = new TempHome();
    (void)home;
    XvfbServer::shared();
    set_state_app_handle(main_loop());
    start_event_processor(main_loop());
    conversation::install_output_pipeline(main_loop(), {"http://127.0.0.1:1/api", 1, cache_dir()});
    mcp::install_mcp_tool_servers(conversation::tool_servers());
    add_listener("conversation", conversation::handle_conversation_event);
    history::install_history(
        {.service_api_base = "http://127.0.0.1:1/api", .recordings_folder = cache_dir() / "audio"});
    add_listener("history", history::handle_history_event);
    ASSERT_TRUE(mcp::start_tool_servers().ok());
  }

  void SetUp() override {
    require_peers();
    update_state([](AppStateContext& state) {
      state = default_app_state_context();
      state.active_persona = pasting_persona();
    });
    baseline_ = running_descendants();
    // Every round pastes its answer: the test waits for it, so that no paste is still under
    // way when the process ends and the display goes away.
    client_ = std::make_unique<FocusedXClient>();
    ASSERT_TRUE(client_->ready());
  }

  // Everything the test started is stopped the way the user stops it, and nothing of it stays.
  void TearDown() override {
    AppStateContext state = get_state();
    for (const MCPServerConfig& config : state.mcp_context.server_configs) {
      EXPECT_TRUE(send_event(events::ActionDeleteTool{config.id}).ok());
    }
    const auto deadline = Clock::now() + mcp::timeouts().stop + kMargin;
    state = wait_until(
        [](const AppStateContext& s) { return s.mcp_context.server_configs.empty(); }, deadline);
    EXPECT_TRUE(state.mcp_context.server_configs.empty()) << "the deletion of the servers hangs";
    EXPECT_TRUE(wait_for_no_server_process(deadline, grandchild_))
        << "a server process was left running";
  }

  // The persona's conversation model lives at `model`, with a key of its own.
  static void use_model(const ToolCallingModel& model) {
    update_state([&](AppStateContext& state) {
      state.models_context.conversation_models.push_back(
          user_model("test-model", model.base_url(), "sk-test"));
      state.conversation_model = "test-model";
    });
  }

  std::vector<int> server_processes() const {
    std::vector<int> out;
    for (int pid : running_descendants()) {
      if (std::find(baseline_.begin(), baseline_.end(), pid) == baseline_.end()) out.push_back(pid);
    }
    return out;
  }

  bool wait_for_no_server_process(Clock::time_point deadline, int grandchild = 0) const {
    while (!server_processes().empty() || (grandchild > 0 && process_alive(grandchild))) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static constexpr std::chrono::seconds kMargin{15};
  std::unique_ptr<FocusedXClient> client_;  // has the focus and receives the pastes
  std::vector<int> baseline_;               // Xvfb and whatever else ran before the test
  int grandchild_ = 0;                      // a process a server started, when the test knows it
};

TEST_F(McpRoundTest, TheEverythingServerEchoesAndTheAnswerIsPastedAndKept) {
  mcp::Timeouts limits;
  limits.initialize = 30s;
  limits.list = 10s;
  limits.call = 10s;
  limits.stop = 5s;
  mcp::set_timeouts(limits);
  ASSERT_TRUE(require_tool("xclip", "xclip"));
  const std::string arguments = R"({"message":"Hello from Dravik"})";
  ToolCallingModel model("everything--echo", arguments,
                         {"The server said: ", "Echo: Hello from Dravik"});
  use_model(model);

  // The saved configuration is brought up by the processor's start-up pass, as at app start.
  update_state([](AppStateContext& state) {
    state.mcp_context.server_configs.push_back(
        local_server("everything", everything_stdio_command()));
  });
  std::thread(mcp::start_enabled_tools).detach();
  AppStateContext state = wait_until(
      [](const AppStateContext& s) { return in_state(s, "everything", MCPServerState::Enabled); },
      Clock::now() + limits.initialize + kMargin);
  ASSERT_TRUE(in_state(state, "everything", MCPServerState::Enabled));

  ASSERT_TRUE(send_event(events::ActionTextMessage{"Please echo Hello from Dravik"}).ok());

  const std::string answer = "The server said: Echo: Hello from Dravik";
  EXPECT_EQ(client_->wait_for_pastes(1), std::vector<std::string>{answer});
  EXPECT_EQ(clipboard_text(), answer);

  auto requests = model.wait_for_requests(2);
  ASSERT_EQ(requests.size(), 2u);
  // The first request offers the server's tools under key + "--" + tool.
  const json& tools = requests[0].body["tools"];
  auto echo = std::find_if(tools.begin(), tools.end(), [](const json& tool) {
    return tool["function"]["name"] == "everything--echo";
  });
  ASSERT_NE(echo, tools.end()) << tools.dump();
  EXPECT_EQ((*echo)["type"], "function");
  EXPECT_TRUE((*echo)["function"]["description"].is_string());
  EXPECT_EQ((*echo)["function"]["parameters"]["properties"]["message"]["type"], "string");

  // The follow-up carries the call as the model made it and the server's answer to it.
  EXPECT_EQ(requests[1].authorization, "Bearer sk-test");
  const json& messages = requests[1].body["messages"];
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            (json{{"role", "assistant"},
                  {"tool_calls",
                   {{{"id", ToolCallingModel::kCallId},
                     {"type", "function"},
                     {"function", {{"name", "everything--echo"}, {"arguments", arguments}}}}}}}));
  EXPECT_EQ(
      messages.back(),
      (json{{"role", "tool"},
            {"tool_call_id", ToolCallingModel::kCallId},
            {"content", R"({"content":[{"text":"Echo: Hello from Dravik","type":"text"}]})"}}));

  // The conversation and its history entry hold the whole exchange.
  state = wait_for_kept_answer(answer, Clock::now() + kMargin);
  ASSERT_EQ(final_answer(state), answer);
  const auto& conversation = state.conversation_context.conversation;
  ASSERT_EQ(conversation.size(), 5u);
  EXPECT_EQ(std::get<ConversationTextMessage>(conversation[0]).role, "system");
  EXPECT_EQ(std::get<ConversationTextMessage>(conversation[1]).role, "user");
  const auto& call = std::get<ConversationToolCallMessage>(conversation[2]);
  ASSERT_EQ(call.tool_calls.size(), 1u);
  EXPECT_EQ(call.tool_calls[0].function.client_name, "everything");
  EXPECT_EQ(call.tool_calls[0].function.name, "echo");
  EXPECT_EQ(call.tool_calls[0].function.arguments, arguments);
  EXPECT_EQ(std::get<ConversationToolCallResultMessage>(conversation[3]).tool_call_id,
            ToolCallingModel::kCallId);
  ASSERT_EQ(state.history_context.history.size(), 1u);
  EXPECT_TRUE(history_messages(state.history_context.history[0]) == without_system(conversation));
  EXPECT_EQ(state.history_context.current_history_id, state.history_context.history[0].id);
  EXPECT_TRUE(state.errors.empty()) << state.errors[0].message;
}

// ---- hostile servers ----

struct HostileRow {
  std::string mode;  // of tests/peers/fixtures/hostile.js, also the server's key
  // The server's time-out that bounds the round, set on the MCP client.
  std::chrono::milliseconds timeout;
  bool started = true;  // whether the server gets to Enabled
  // The user's error about the server; empty when the server keeps working.
  std::string server_error;
  std::string tool_result;  // what the model receives for its call (a prefix)
};

std::ostream& operator<<(std::ostream& out, const HostileRow& row) { return out << row.mode; }

class McpHostileRoundTest : public McpRoundTest,
                            public ::testing::WithParamInterface<HostileRow> {};

// Whatever the server does, the round ends with the model's answer within the server's
// time-out. A server that is gone, or answers nothing any more, is shown in Error with the
// reason and no process of it is left; one that still answers keeps running, and only its
// slow request failed.
TEST_P(McpHostileRoundTest, TheRoundFinishesAndTheServerIsGone) {
  const HostileRow& row = GetParam();
  // Generous where the row does not test the limit: node takes seconds to start on a loaded
  // machine.
  mcp::Timeouts limits;
  limits.initialize = 30s;
  limits.list = 10s;
  limits.call = 3s;
  limits.ping = 3s;
  limits.stop = 5s;
  if (row.mode == "stall-init") limits.initialize = row.timeout;
  if (row.mode == "stall-list") limits.list = row.timeout;
  if (row.started && row.mode != "stall-list") limits.call = row.timeout;
  mcp::set_timeouts(limits);
  const std::string key = row.mode;
  const std::filesystem::path pid_file = cache_dir() / ("grandchild-" + key);
  std::filesystem::create_directories(cache_dir());
  ToolCallingModel model(key + "--act", R"({"message":"go"})", {"Done."});
  use_model(model);

  // Added and enabled the way the settings page does it.
  MCPServerConfig config =
      local_server(key, hostile_command(row.mode), {{"GRANDCHILD_PID_FILE", pid_file.string()}});
  ASSERT_TRUE(send_event(events::ActionAddTool{config}).ok());
  const MCPServerState settled = row.started ? MCPServerState::Enabled : MCPServerState::Error;
  AppStateContext state =
      wait_until([&](const AppStateContext& s) { return in_state(s, key, settled); },
                 Clock::now() + limits.initialize + kMargin);
  ASSERT_TRUE(in_state(state, key, settled));
  if (row.mode == "grandchild") {
    std::ifstream(pid_file) >> grandchild_;
    ASSERT_GT(grandchild_, 0);
    ASSERT_TRUE(process_alive(grandchild_));
  }

  ASSERT_TRUE(send_event(events::ActionTextMessage{"Do the thing"}).ok());
  const auto round_deadline = Clock::now() + row.timeout + kMargin;
  // The user's message joins the conversation as the round starts; Idle after it is the end.
  state = wait_until(
      [](const AppStateContext& s) {
        return s.conversation_context.conversation.size() > 1 &&
               s.conversation_context.state == ConversationState::Idle;
      },
      round_deadline);
  ASSERT_EQ(state.conversation_context.state, ConversationState::Idle)
      << "the round did not finish in time";
  EXPECT_EQ(final_answer(state), "Done.");
  auto requests = model.wait_for_requests(2, 1s);
  ASSERT_EQ(requests.size(), 2u);
  const json& tools = requests[0].body["tools"];
  const bool offered = std::any_of(tools.begin(), tools.end(), [&](const json& tool) {
    return tool["function"]["name"] == key + "--act";
  });
  EXPECT_EQ(offered, row.started && row.mode != "stall-list");
  const json& result = requests[1].body["messages"].back();
  EXPECT_EQ(result["tool_call_id"], ToolCallingModel::kCallId);
  EXPECT_TRUE(result["content"].get<std::string>().starts_with(row.tool_result))
      << result["content"];

  if (row.server_error.empty()) {
    EXPECT_TRUE(in_state(state, key, MCPServerState::Enabled));
    EXPECT_TRUE(state.errors.empty()) << state.errors[0].message;
  } else {
    state = wait_until(
        [&](const AppStateContext& s) { return in_state(s, key, MCPServerState::Error); },
        Clock::now() + kMargin);
    ASSERT_TRUE(in_state(state, key, MCPServerState::Error));
    std::vector<std::string> messages;
    for (const AppError& error : state.errors) messages.push_back(error.message);
    EXPECT_EQ(messages, std::vector<std::string>{row.server_error});
    // Given up means gone: its process group is killed at once.
    EXPECT_TRUE(wait_for_no_server_process(Clock::now() + limits.stop + kMargin, grandchild_))
        << "a process of the failed server is still running";
  }
  EXPECT_EQ(client_->wait_for_pastes(1), std::vector<std::string>{"Done."});
  EXPECT_EQ(final_answer(wait_for_kept_answer("Done.", Clock::now() + kMargin)), "Done.");
  std::filesystem::remove(pid_file);
}

const std::string kCallFailed = "Error calling tool: ToolCallFailed(";
const std::string kCallTimedOut =
    R"(Error calling tool: ToolCallFailed(Timeout("the server did not answer \"tools/call\" within 3 s")))";

INSTANTIATE_TEST_SUITE_P(
    Modes, McpHostileRoundTest,
    ::testing::Values(
        HostileRow{"crash", 3s, true, "Tool 'crash' stopped working: the server exited with code 3",
                   kCallFailed},
        // These still answer the ping that follows the call: only the call failed.
        HostileRow{"garbage", 3s, true, "", kCallTimedOut},
        HostileRow{"stall", 3s, true, "", kCallTimedOut},
        HostileRow{"flood", 3s, true, "", kCallTimedOut},
        HostileRow{"freeze", 3s, true,
                   "Tool 'freeze' stopped working: the server stopped answering: no answer to "
                   "\"tools/call\" within "
                   "3 s, nor to a ping within 3 s",
                   kCallFailed},
        HostileRow{"grandchild", 3s, true,
                   "Tool 'grandchild' stopped working: the server exited with code 0", kCallFailed},
        // Node needs a while to build 100 MB; the line ends the connection before the time-out.
        HostileRow{"bigline", 60s, true,
                   "Tool 'bigline' stopped working: the server sent a message longer than 16 MiB",
                   kCallFailed},
        // Not listed, but still there: the call reaches it, and it refuses the tool.
        HostileRow{"stall-list", 3s, true, "", "Error calling tool: ToolCallFailed(McpError("},
        HostileRow{"stall-init", 3s, false,
                   "Failed to enable tool 'stall-init': Failed to start server stall-init: the "
                   "server did not answer "
                   "the initialize request within 3 s",
                   "Error calling tool: ClientNotFound(\"stall-init\")"},
        // Noisy but sound: the answer after the notifications is the tool's result.
        HostileRow{"burst", 60s, true, "",
                   R"({"content":[{"text":"after the burst","type":"text"}]})"}),
    [](const ::testing::TestParamInfo<HostileRow>& info) {
      std::string name = info.param.mode;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace dravik::testing

namespace dravik::testing {
namespace {

// The user need not sit out a hanging call: disabling its server ends the call, and the round
// goes on with the failure long before the call's time-out.
TEST_F(McpRoundTest, DisablingAServerWhoseCallHangsEndsTheRound) {
  mcp::Timeouts limits;
  limits.initialize = 10s;
  limits.list = 10s;
  limits.call = 100s;
  limits.stop = 5s;
  mcp::set_timeouts(limits);
  ToolCallingModel model("stall--act", R"({"message":"go"})", {"Done."});
  use_model(model);
  const std::filesystem::path mark = cache_dir() / "call-arrived";
  std::filesystem::create_directories(cache_dir());
  std::filesystem::remove(mark);
  MCPServerConfig config =
      local_server("stall", hostile_command("stall"), {{"CALL_MARK_FILE", mark.string()}});
  ASSERT_TRUE(send_event(events::ActionAddTool{config}).ok());
  AppStateContext state = wait_until(
      [](const AppStateContext& s) { return in_state(s, "stall", MCPServerState::Enabled); },
      Clock::now() + limits.initialize + kMargin);
  ASSERT_TRUE(in_state(state, "stall", MCPServerState::Enabled));

  ASSERT_TRUE(send_event(events::ActionTextMessage{"Do the thing"}).ok());
  const auto arrived_by = Clock::now() + kMargin;
  while (!std::filesystem::exists(mark) && Clock::now() < arrived_by)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(mark)) << "the call did not reach the server";
  ASSERT_TRUE(send_event(events::ActionDisableTool{config.id}).ok());

  state = wait_until(
      [](const AppStateContext& s) {
        return final_answer(s).has_value() && in_state(s, "stall", MCPServerState::Disabled);
      },
      Clock::now() + limits.stop + kMargin);
  EXPECT_EQ(final_answer(state), "Done.");
  EXPECT_TRUE(in_state(state, "stall", MCPServerState::Disabled));
  EXPECT_TRUE(state.errors.empty()) << state.errors[0].message;
  auto requests = model.wait_for_requests(2, 1s);
  ASSERT_EQ(requests.size(), 2u);
  const std::string result = requests[1].body["messages"].back()["content"];
  EXPECT_TRUE(result.starts_with("Error calling tool: ToolCallFailed(")) << result;
  EXPECT_TRUE(wait_for_no_server_process(Clock::now() + kMargin));
  EXPECT_EQ(client_->wait_for_pastes(1), std::vector<std::string>{"Done."});
  EXPECT_EQ(final_answer(wait_for_kept_answer("Done.", Clock::now() + kMargin)), "Done.");
  std::filesystem::remove(mark);
}

}  // namespace
}  // namespace dravik::testing
