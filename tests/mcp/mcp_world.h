#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/servers.h"
#include "records/mcp.h"
#include "state/app_state.h"

namespace dravik::testing {

// What the MCP loggers write, seen through one sink that the world installs
// on each of them before any thread logs (a logger's sink list must not
// change while others log). An observer sees every record from its creation
// to its end.
struct RecordObserver {
  virtual ~RecordObserver() = default;
  // Called on the logging thread; `level` is "info", "warning", "error"...
  virtual void see(std::string_view level, std::string_view text) = 0;
};

// Collects the records written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Whether a record at `level` contains the text.
  bool contains(const std::string& level, const std::string& text) const;

  struct Lines;

 private:
  std::shared_ptr<Lines> lines_;
};

// Holds the thread that writes a record beginning with `text` until
// release(), so that a test decides what happens first; other records pass.
class HeldRecord {
 public:
  explicit HeldRecord(std::string text);
  ~HeldRecord();
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;
  void release();

  struct Gate;

 private:
  std::shared_ptr<Gate> gate_;
};

class McpWorld : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Time-outs short enough for tests; every test starts with them.
  static mcp::Timeouts test_timeouts();

  static MCPServerConfig local_config(const std::string& key, const std::string& command,
                                      bool enabled = false);
  static MCPServerConfig external_config(const std::string& key, const std::string& url,
                                         bool enabled = false);

  // Waits (up to 30 s) until `condition` holds on a copy of the state.
  static AppStateContext wait_for(const std::function<bool(const AppStateContext&)>& condition,
                                  const std::string& what);
  static std::optional<MCPServerConfig> config_of(const AppStateContext& state,
                                                  const std::string& key);
  // Waits until the server of `key` is in `state`.
  static AppStateContext wait_for_state(const std::string& key, MCPServerState state);
  static std::vector<std::string> error_messages(const AppStateContext& state);
};

}  // namespace dravik::testing
