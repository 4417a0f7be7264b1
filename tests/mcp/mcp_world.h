#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "records/mcp.h"
#include "state/app_state.h"

namespace dravik::testing {

// Once per process: a private home, the state and the event processor on a
// fake shell, and the "mcp_processor" listener with short time-outs. Each
// test starts from no configurations and no errors; at its end every server
// is stopped and no process of the test may be left running.
class McpWorld : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  static MCPServerConfig local_config(const std::string& key, const std::string& command, bool enabled = false);
  static MCPServerConfig external_config(const std::string& key, const std::string& url, bool enabled = false);

  // Waits (up to 30 s) until `condition` holds on a copy of the state.
  static AppStateContext wait_for(const std::function<bool(const AppStateContext&)>& condition,
                                  const std::string& what);
  static std::optional<MCPServerConfig> config_of(const AppStateContext& state, const std::string& key);
  // Waits until the server of `key` is in `state`.
  static AppStateContext wait_for_state(const std::string& key, MCPServerState state);
  static std::vector<std::string> error_messages(const AppStateContext& state);
};

}  // namespace dravik::testing
