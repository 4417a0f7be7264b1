// The "mcp_processor" listener with the real state, the real servers and our
// hostile fixtures: the visible states, the refusals, and what a misbehaving
// server costs (an Error with a message, nothing left running).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/mcp_tool_servers.h"
#include "conversation/pipeline.h"
#include "mcp/mcp_listener.h"
#include "mcp/mcp_peers.h"
#include "mcp/mcp_world.h"
#include "mcp/servers.h"
#include "platform/process_tree.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

conversation::ToolServers tool_servers() {
  conversation::ToolServers servers;
  mcp::install_mcp_tool_servers(servers);
  return servers;
}

MCPServerState state_of(const std::string& key) {
  auto config = McpWorld::config_of(get_state(), key);
  return config ? config->state : MCPServerState::Disabled;
}

bool has_error_containing(const AppStateContext& state, const std::string& part) {
  for (const AppError& error : state.errors) {
    if (error.message.find(part) != std::string::npos) return true;
  }
  return false;
}

class McpProcessorTest : public McpWorld {};

TEST_F(McpProcessorTest, EnableDisableAndDeleteShowTheirStates) {
  MCPServerConfig config = local_config("everything", everything_stdio_command());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
  EXPECT_EQ(state_of("everything"), MCPServerState::Disabled);

  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionEnableTool{config.id}).ok());
  EXPECT_EQ(state_of("everything"), MCPServerState::Starting);
  AppStateContext state = wait_for_state("everything", MCPServerState::Enabled);
  EXPECT_TRUE(config_of(state, "everything")->enabled);

  auto servers = tool_servers();
  auto tools = servers.list_tools();
  bool has_echo = false;
  for (const auto& tool : tools) {
    EXPECT_EQ(tool.client_name, "everything");
    if (tool.name == "echo") has_echo = true;
  }
  EXPECT_TRUE(has_echo);
  auto echo = servers.call_tool("everything", "echo", std::string(R"({"message":"hi"})"));
  ASSERT_TRUE(echo.ok()) << echo.error();
  EXPECT_EQ(echo->content, R"([{"text":"Echo: hi","type":"text"}])");
  EXPECT_FALSE(echo->is_error.has_value());
  auto unknown = servers.call_tool("everything", "no_such_tool", std::nullopt);
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown->is_error, true);
  // Keys compare exactly.
  auto missing = servers.call_tool("Everything", "echo", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), R"(ClientNotFound("Everything"))");

  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDisableTool{config.id}).ok());
  EXPECT_EQ(state_of("everything"), MCPServerState::Stopping);
  state = wait_for_state("everything", MCPServerState::Disabled);
  EXPECT_FALSE(config_of(state, "everything")->enabled);
  EXPECT_TRUE(servers.list_tools().empty());
  EXPECT_TRUE(running_descendants().empty());

  // Through the event processor, as the settings page sends them.
  ASSERT_TRUE(send_event(events::ActionEnableTool{config.id}).ok());
  wait_for_state("everything", MCPServerState::Enabled);
  ASSERT_TRUE(send_event(events::ActionDeleteTool{config.id}).ok());
  wait_for([](const AppStateContext& s) { return s.mcp_context.server_configs.empty(); },
           "the deletion");
  EXPECT_TRUE(servers.list_tools().empty());
  EXPECT_TRUE(get_state().errors.empty()) << error_messages(get_state()).at(0);
}

TEST_F(McpProcessorTest, UpdatingARunningServerRestartsItUnderItsNewKey) {
  MCPServerConfig config = local_config("old_key", hostile_command("paged"), true);
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
  wait_for_state("old_key", MCPServerState::Enabled);
  MCPServerConfig next = config;
  next.key = "new_key";
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionUpdateTool{next}).ok());
  wait_for_state("new_key", MCPServerState::Enabled);
  auto tools = tool_servers().list_tools();
  ASSERT_EQ(tools.size(), 6u);
  for (const auto& tool : tools) EXPECT_EQ(tool.client_name, "new_key");
  EXPECT_FALSE(tool_servers().call_tool("old_key", "echo", std::nullopt).ok());
}

TEST_F(McpProcessorTest, RefusesKeysThatCannotNameFunctionsAndDuplicates) {
  struct Row {
    std::string key;
    bool usable;
  };
  const Row rows[] = {{"files", true},
                      {"my-server_2", true},
                      {std::string(61, 'k'), true},
                      {std::string(62, 'k'), false},
                      {"", false},
                      {"has space", false},
                      {"dots.in.key", false},
                      {"double--dash", false},
                      {"ends-", false},
                      {"ünïcode", false}};
  for (const Row& row : rows) EXPECT_EQ(mcp::check_tool_key(row.key).ok(), row.usable) << row.key;

  ASSERT_TRUE(
      mcp::handle_mcp_action(events::ActionAddTool{local_config("bad key", "node x")}).ok());
  AppStateContext state = get_state();
  EXPECT_TRUE(state.mcp_context.server_configs.empty());
  ASSERT_EQ(state.errors.size(), 1u);
  EXPECT_NE(state.errors[0].message.find("Tool key 'bad key' cannot be used"), std::string::npos);

  MCPServerConfig good = local_config("fs", "node x");
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{good}).ok());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{local_config("fs", "node y")}).ok());
  // Keys that differ in case are different keys.
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{local_config("FS", "node y")}).ok());
  MCPServerConfig renamed = good;
  renamed.key = "fs--x";
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionUpdateTool{renamed}).ok());
  state = get_state();
  ASSERT_EQ(state.mcp_context.server_configs.size(), 2u);
  EXPECT_EQ(state.mcp_context.server_configs[0].key, "fs");
  EXPECT_EQ(error_messages(state).at(1),
            "Tool key 'fs' already exists. Please choose a unique key.");
  EXPECT_NE(error_messages(state).at(2).find("Tool key 'fs--x' cannot be used"), std::string::npos);
}

TEST_F(McpProcessorTest, AServerThatIsStartingRefusesChangesUntilItSettles) {
  mcp::Timeouts limits = mcp::timeouts();
  limits.initialize = 3s;
  mcp::set_timeouts(limits);
  MCPServerConfig config = local_config("slow", hostile_command("stall-init"), true);
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
  ASSERT_EQ(state_of("slow"), MCPServerState::Starting);
  MCPServerConfig changed = config;
  changed.name = "renamed";
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDisableTool{config.id}).ok());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDeleteTool{config.id}).ok());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionUpdateTool{changed}).ok());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionEnableTool{config.id}).ok());
  AppStateContext state = get_state();
  ASSERT_EQ(state.errors.size(), 4u);
  for (const AppError& error : state.errors) {
    EXPECT_EQ(error.message,
              "Tool 'slow' is starting. Please wait until it has finished, then try again.");
  }
  EXPECT_EQ(config_of(state, "slow")->name, config.name);

  state = wait_for_state("slow", MCPServerState::Error);
  EXPECT_EQ(
      error_messages(state).back(),
      "Failed to enable tool 'slow': Failed to start server slow: the server did not answer the "
      "initialize request within 3 s");
  // Settled: the user may now delete it.
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDeleteTool{config.id}).ok());
  wait_for([](const AppStateContext& s) { return s.mcp_context.server_configs.empty(); },
           "the deletion");
}

TEST_F(McpProcessorTest, StartUpStartsTheEnabledServersInOrderAndSettlesSavedStates) {
  std::vector<MCPServerConfig> saved = {local_config("a", hostile_command("paged"), true),
                                        local_config("b", "/no/such/program", true),
                                        local_config("c", hostile_command("paged"), true),
                                        local_config("d", hostile_command("paged"), false)};
  saved[0].state = MCPServerState::Starting;
  saved[1].state = MCPServerState::Stopping;
  saved[3].state = MCPServerState::Starting;
  mcp::settle_saved_server_states(saved);
  for (const MCPServerConfig& config : saved)
    EXPECT_EQ(config.state, MCPServerState::Disabled) << config.key;

  update_state([&](AppStateContext& state) { state.mcp_context.server_configs = saved; });
  mcp::start_enabled_tools();
  AppStateContext state = get_state();
  EXPECT_EQ(config_of(state, "a")->state, MCPServerState::Enabled);
  EXPECT_EQ(config_of(state, "b")->state, MCPServerState::Error);
  EXPECT_EQ(config_of(state, "b")->error,
            "Failed to start server b: No such file or directory (os error 2)");
  EXPECT_FALSE(config_of(state, "a")->error);
  EXPECT_TRUE(config_of(state, "b")->enabled);
  EXPECT_EQ(config_of(state, "c")->state, MCPServerState::Enabled);
  EXPECT_EQ(config_of(state, "d")->state, MCPServerState::Disabled);
  EXPECT_EQ(error_messages(state),
            std::vector<std::string>{
                "Failed to start server 'b': Failed to start server b: No such file or "
                "directory (os error 2)"});
  // Started side by side, they register in the order their handshakes end.
  std::vector<std::string> keys;
  for (const auto& handle : mcp::snapshot_mcp_clients()) keys.push_back(handle.key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
}

// Servers that stall their start hold up none listed after them: the good
// one runs while the stalling ones still wait for their handshakes.
TEST_F(McpProcessorTest, StartUpStartsTheEnabledServersSideBySide) {
  mcp::Timeouts limits = mcp::timeouts();
  // Long enough that the good server's node starts within it on a loaded machine.
  limits.initialize = 25s;
  mcp::set_timeouts(limits);
  update_state([&](AppStateContext& state) {
    state.mcp_context.server_configs = {local_config("slow_1", hostile_command("stall-init"), true),
                                        local_config("slow_2", hostile_command("stall-init"), true),
                                        local_config("slow_3", hostile_command("stall-init"), true),
                                        local_config("quick", hostile_command("paged"), true)};
  });
  std::thread pass(mcp::start_enabled_tools);
  AppStateContext state = wait_for_state("quick", MCPServerState::Enabled);
  for (const std::string key : {"slow_1", "slow_2", "slow_3"}) {
    EXPECT_EQ(config_of(state, key)->state, MCPServerState::Starting) << key;
  }
  EXPECT_EQ(tool_servers().list_tools().size(), 6u);
  pass.join();
  state = get_state();
  for (const std::string key : {"slow_1", "slow_2", "slow_3"}) {
    EXPECT_EQ(config_of(state, key)->state, MCPServerState::Error) << key;
  }
  EXPECT_EQ(config_of(state, "quick")->state, MCPServerState::Enabled);
}

// The user deletes or switches off a server while the start-up pass runs:
// whatever the moment, no client keeps running under a key without an
// enabled configuration, and no configuration shows Enabled without a client.
TEST_F(McpProcessorTest, AServerDeletedOrSwitchedOffDuringStartUpIsNotLeftRunning) {
  mcp::Timeouts limits = mcp::timeouts();
  limits.initialize = 3s;
  mcp::set_timeouts(limits);
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "switched off");
    MCPServerConfig slow = local_config("slow", hostile_command("stall-init"), true);
    MCPServerConfig next = local_config("next", hostile_command("paged"), true);
    update_state([&](AppStateContext& state) {
      state.mcp_context.server_configs = {slow, next};
      state.errors.clear();
    });
    std::thread pass(mcp::start_enabled_tools);
    wait_for_state("slow", MCPServerState::Starting);
    Event request = deleted ? Event(events::ActionDeleteTool{next.id})
                            : Event(events::ActionDisableTool{next.id});
    ASSERT_TRUE(mcp::handle_mcp_action(request).ok());
    pass.join();
    AppStateContext state = wait_for(
        [](const AppStateContext& s) {
          return std::none_of(s.mcp_context.server_configs.begin(),
                              s.mcp_context.server_configs.end(), [](const MCPServerConfig& c) {
                                return c.state == MCPServerState::Starting ||
                                       c.state == MCPServerState::Stopping;
                              });
        },
        "every start and stop to settle");
    for (const auto& handle : mcp::snapshot_mcp_clients()) {
      auto config = config_of(state, handle.key);
      ASSERT_TRUE(config.has_value()) << handle.key << " runs without its configuration";
      EXPECT_TRUE(config->enabled) << handle.key << " runs although it is switched off";
    }
    for (const MCPServerConfig& config : state.mcp_context.server_configs) {
      if (config.state == MCPServerState::Enabled) {
        EXPECT_TRUE(mcp::mcp_server_running(config.key)) << config.key;
      }
    }
    mcp::stop_all_mcp_servers();
  }
}

// Nothing runs when the application starts, so a start or a stop under way
// is stored as what the user asked for, not as Starting or Stopping.
TEST_F(McpProcessorTest, AStartOrStopUnderWayIsStoredAsWhatTheUserAskedFor) {
  struct Row {
    MCPServerState state;
    bool enabled;
    MCPServerState stored;
    bool stored_enabled;
  };
  const Row rows[] = {
      {MCPServerState::Starting, false, MCPServerState::Enabled, true},  // an enable under way
      {MCPServerState::Starting, true, MCPServerState::Enabled, true},   // the start-up pass
      {MCPServerState::Stopping, true, MCPServerState::Disabled, false},
      {MCPServerState::Enabled, true, MCPServerState::Enabled, true},
      {MCPServerState::Error, true, MCPServerState::Error, true},
      {MCPServerState::Disabled, false, MCPServerState::Disabled, false},
  };
  std::vector<MCPServerConfig> configs;
  for (const Row& row : rows) {
    configs.push_back(local_config("k" + std::to_string(configs.size()), "node x", row.enabled));
    configs.back().state = row.state;
  }
  update_state([&](AppStateContext& state) { state.mcp_context.server_configs = configs; });
  auto dump = to_state_dump(get_state());
  ASSERT_TRUE(dump.ok()) << dump.error();
  ASSERT_EQ(dump->mcp_context.server_configs.size(), configs.size());
  for (std::size_t i = 0; i < configs.size(); ++i) {
    EXPECT_EQ(dump->mcp_context.server_configs[i].state, rows[i].stored) << i;
    EXPECT_EQ(dump->mcp_context.server_configs[i].enabled, rows[i].stored_enabled) << i;
  }
  // The live state keeps its run states.
  EXPECT_EQ(config_of(get_state(), "k0")->state, MCPServerState::Starting);
}

TEST_F(McpProcessorTest, MaskedConfigurationHidesArgumentsAndEnvironmentValues) {
  MCPServerConfig config = local_config("k", "node server.js --api-key sk-123");
  std::get<mcp_server_kind::Local>(config.kind).env_vars = {{"API_TOKEN", "tok-456"}};
  std::string text = mcp::masked_config_text(config);
  EXPECT_EQ(text.find("sk-123"), std::string::npos) << text;
  EXPECT_EQ(text.find("tok-456"), std::string::npos) << text;
  EXPECT_NE(text.find("API_TOKEN"), std::string::npos) << text;
  EXPECT_NE(text.find("MCPServerConfig"), std::string::npos) << text;
}

// One hostile server beside a good one: the call to the hostile one fails
// within the call time-out while the good one still lists and answers. A
// hostile server that is gone (ended, closed its pipes, answers nothing any
// more) ends in Error with a message; one that still answers keeps running,
// and only the call failed. Nothing is left running.
TEST_F(McpProcessorTest, AHostileServerEndsInErrorAndCostsNothingElse) {
  struct Row {
    std::string mode;
    std::string reason;  // part of the Error's message; empty: the server keeps running
    std::chrono::milliseconds call_timeout = 3s;
    bool exits = false;  // ends by itself: reaped before its Error shows
  };
  const std::string silent =
      "the server stopped answering: no answer to \"tools/call\" within 3 s, nor to a ping within "
      "3 s";
  const Row rows[] = {
      {"crash", "the server exited with code 3", 3s, true},
      {"killed", "the server was ended by signal 9 (Killed)", 3s, true},
      // Output closed, process alive: the short wait for its exit gives up.
      {"close-output", "the server closed its output"},
      // These answer the ping that follows: a slow call is no reason to give up the server.
      {"garbage", ""},
      {"stall", ""},
      // It drowns us in notifications, yet still answers a ping.
      {"flood", ""},
      {"freeze", silent},
      {"grandchild", "the server exited with code 0", 3s, true},
      // Node needs a while to build 100 MB; the line ends the connection, not the time-out.
      {"bigline", "the server sent a message longer than 16 MiB", 60s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    const bool taken_out = !row.reason.empty();
    mcp::Timeouts limits = mcp::timeouts();
    limits.call = row.call_timeout;
    mcp::set_timeouts(limits);
    update_state([](AppStateContext& state) { state.errors.clear(); });
    std::filesystem::path pid_file =
        std::filesystem::temp_directory_path() / ("grandchild-" + std::to_string(::getpid()));
    MCPServerConfig bad = local_config("bad_" + row.mode, hostile_command(row.mode), true);
    std::get<mcp_server_kind::Local>(bad.kind).env_vars = {
        {"GRANDCHILD_PID_FILE", pid_file.string()}};
    MCPServerConfig good = local_config("good_" + row.mode, hostile_command("paged"), true);
    ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{bad}).ok());
    ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{good}).ok());
    wait_for_state(bad.key, MCPServerState::Enabled);
    wait_for_state(good.key, MCPServerState::Enabled);
    int grandchild = 0;
    if (row.mode == "grandchild") {
      std::ifstream(pid_file) >> grandchild;
      ASSERT_GT(grandchild, 0);
      ASSERT_TRUE(process_alive(grandchild));
    }

    auto servers = tool_servers();
    auto started = std::chrono::steady_clock::now();
    auto hostile = std::async(std::launch::async,
                              [&] { return servers.call_tool(bad.key, "act", std::nullopt); });
    // Meanwhile the good server answers as usual.
    auto echo = servers.call_tool(good.key, "echo", std::string(R"({"message":"still here"})"));
    ASSERT_TRUE(echo.ok()) << echo.error();
    EXPECT_EQ(echo->content, R"([{"text":"Echo: still here","type":"text"}])");
    auto failed = hostile.get();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("ToolCallFailed(")) << failed.error();
    // Within the call time-out, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, row.call_timeout + 17s);

    if (taken_out) {
      AppStateContext state = wait_for_state(bad.key, MCPServerState::Error);
      EXPECT_TRUE(has_error_containing(state, "Tool '" + bad.key + "' stopped working: "))
          << row.mode;
      EXPECT_TRUE(has_error_containing(state, row.reason))
          << (state.errors.empty() ? "" : state.errors[0].message);
      // The server itself keeps the reason, for its badge on the tools page.
      const std::optional<std::string> reason = config_of(state, bad.key)->error;
      EXPECT_TRUE(reason && reason->find(row.reason) != std::string::npos)
          << reason.value_or("no reason");
      if (row.exits) {
        auto snapshot = platform::snapshot_processes();
        ASSERT_TRUE(snapshot.ok()) << snapshot.error();
        for (const auto& entry : platform::descendants_of(*snapshot, ::getpid())) {
          EXPECT_FALSE(entry.zombie) << "process " << entry.pid << " is left a zombie";
        }
      }
      // Listing skips the failed server at once and still offers the good one.
      auto tools = servers.list_tools();
      ASSERT_EQ(tools.size(), 6u);
      EXPECT_EQ(tools[0].client_name, good.key);
      EXPECT_EQ(config_of(state, good.key)->state, MCPServerState::Enabled);
    } else {
      // The model is told the call timed out; the server lists its tool as before.
      EXPECT_EQ(
          failed.error(),
          R"(ToolCallFailed(Timeout("the server did not answer \"tools/call\" within 3 s")))");
      auto tools = servers.list_tools();
      EXPECT_EQ(tools.size(), 7u);
      EXPECT_EQ(std::count_if(tools.begin(), tools.end(),
                              [&](const auto& tool) { return tool.client_name == bad.key; }),
                1);
      AppStateContext state = get_state();
      EXPECT_EQ(config_of(state, bad.key)->state, MCPServerState::Enabled);
      EXPECT_FALSE(config_of(state, bad.key)->error);
      EXPECT_TRUE(state.errors.empty()) << state.errors[0].message;
    }

    // The user can take the failed server down like any other.
    ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDeleteTool{bad.id}).ok());
    ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDeleteTool{good.id}).ok());
    wait_for([](const AppStateContext& s) { return s.mcp_context.server_configs.empty(); },
             "the deletions");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!running_descendants().empty() || (grandchild > 0 && process_alive(grandchild))) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(running_descendants().empty());
    if (grandchild > 0) {
      EXPECT_FALSE(process_alive(grandchild));
    }
    std::filesystem::remove(pid_file);
  }
}

// A server that dies right after its handshake never shows Enabled without a
// client, even when its end is reported before its start is recorded: the
// state ends in Error with the reason, and nothing of it stays registered.
TEST_F(McpProcessorTest, AServerThatEndsRightAfterItsHandshakeEndsInError) {
  LogCapture records;
  // The enable worker is held after the start returned, while the server ends.
  HeldRecord held("Enable server result: Ok");
  MCPServerConfig config = local_config("brief", hostile_command("brief"));
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionEnableTool{config.id}).ok());
  wait_for_state("brief", MCPServerState::Error);
  held.release();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!records.contains("info", "Tool brief enabled successfully") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(records.contains("info", "Tool brief enabled successfully"));
  AppStateContext state = wait_for_state("brief", MCPServerState::Error);
  EXPECT_FALSE(mcp::mcp_server_running("brief"));
  EXPECT_EQ(config_of(state, "brief")->error, "It ended right after it started.");
  EXPECT_EQ(
      error_messages(state),
      std::vector<std::string>{"Tool 'brief' stopped working: the server exited with code 0"});
}

// The server's own error answer reaches the model in its debug form.
TEST_F(McpProcessorTest, AnErrorAnswerReachesTheModelInItsDebugForm) {
  MCPServerConfig config = local_config("strict", hostile_command("paged"), true);
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
  wait_for_state("strict", MCPServerState::Enabled);
  auto refused = tool_servers().call_tool("strict", "refuse", std::string("{}"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error(),
      R"(ToolCallFailed(McpError(ErrorData { code: ErrorCode(-32602), message: "MCP error -32602: Invalid params", data: None })))");
  EXPECT_EQ(state_of("strict"), MCPServerState::Enabled);
}

TEST_F(McpProcessorTest, ABurstOfNotificationsIsReadPastAndTheAnswerArrives) {
  MCPServerConfig config = local_config("burst", hostile_command("burst"), true);
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
  wait_for_state("burst", MCPServerState::Enabled);
  mcp::Timeouts limits = mcp::timeouts();
  limits.call = 60s;
  mcp::set_timeouts(limits);
  auto answer = tool_servers().call_tool("burst", "act", std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->content, R"([{"text":"after the burst","type":"text"}])");
  EXPECT_EQ(state_of("burst"), MCPServerState::Enabled);
}

}  // namespace
}  // namespace dravik::testing

namespace dravik::testing {
namespace {

// The stop ends every descendant: a grandchild holding the server's pipes
// neither keeps the stop waiting nor outlives it, and neither does a daemon
// that left the server's group and lost its parent link to the server.
TEST_F(McpWorld, StoppingAServerWhoseGrandchildHoldsThePipesDoesNotHang) {
  for (const std::string mode : {"grandchild", "daemon"}) {
    SCOPED_TRACE(mode);
    update_state([](AppStateContext& state) { state.mcp_context.server_configs.clear(); });
    std::filesystem::path pid_file =
        std::filesystem::temp_directory_path() / ("held-" + std::to_string(::getpid()));
    MCPServerConfig config = local_config("held", hostile_command(mode), true);
    std::get<mcp_server_kind::Local>(config.kind).env_vars = {
        {"GRANDCHILD_PID_FILE", pid_file.string()}};
    ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{config}).ok());
    wait_for_state("held", MCPServerState::Enabled);
    wait_for([&](const AppStateContext&) { return std::filesystem::exists(pid_file); },
             "the pid file");
    int grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(process_alive(grandchild));
    ASSERT_TRUE(mcp::handle_mcp_action(events::ActionDisableTool{config.id}).ok());
    wait_for_state("held", MCPServerState::Disabled);
    // Killed by the stop; on a loaded machine it may take a moment to end.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process_alive(grandchild) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(process_alive(grandchild));
    if (process_alive(grandchild)) ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(get_state().errors.empty());
    std::filesystem::remove(pid_file);
  }
}

}  // namespace
}  // namespace dravik::testing

namespace dravik::testing {
namespace {

// A server that never lists its tools but still answers costs each listing
// its time-out: its tools are left out, the other servers' tools are offered,
// and it keeps running, for a slow answer is no reason to give it up.
TEST_F(McpWorld, AServerThatDoesNotListItsToolsIsLeftOutAfterTheTimeOut) {
  MCPServerConfig hung = local_config("hung", hostile_command("stall-list"), true);
  MCPServerConfig good = local_config("good", hostile_command("paged"), true);
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{hung}).ok());
  ASSERT_TRUE(mcp::handle_mcp_action(events::ActionAddTool{good}).ok());
  wait_for_state("hung", MCPServerState::Enabled);
  wait_for_state("good", MCPServerState::Enabled);
  conversation::ToolServers servers;
  mcp::install_mcp_tool_servers(servers);
  for (int listing = 0; listing < 2; ++listing) {
    auto tools = servers.list_tools();
    ASSERT_EQ(tools.size(), 6u);
    for (const auto& tool : tools) EXPECT_EQ(tool.client_name, "good");
  }
  // It still answers calls (its tool is not known to it in this mode: an error answer).
  auto call = servers.call_tool("hung", "act", std::nullopt);
  ASSERT_FALSE(call.ok());
  EXPECT_TRUE(call.error().starts_with("ToolCallFailed(McpError(")) << call.error();
  AppStateContext state = get_state();
  EXPECT_EQ(config_of(state, "hung")->state, MCPServerState::Enabled);
  EXPECT_TRUE(state.errors.empty()) << state.errors[0].message;
}

}  // namespace
}  // namespace dravik::testing
