// The real executable ended abruptly, with a tool server running that ignores the end of its
// input: the display taken away (the X server ends) and kill -9. Its children end with it
// either way; a lost display runs the orderly exit (state saved, children killed, last line).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The display number a private Xvfb printed with -displayfd, once it did.
std::optional<std::string> display_number(const fs::path& output) {
  std::istringstream in(read_file(output));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) return line;
  }
  return std::nullopt;
}

class AbruptEnd : public AppRunTest {
 protected:
  // A private X server (one row takes it away) and a first start that leaves a stored state,
  // to which a tool server is then added.
  void SetUp() override {
    AppRunTest::SetUp();
    if (!require_tool("Xvfb", "xvfb")) GTEST_SKIP();
    xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen",
                                           "0", "800x600x24"},
                  root() / "xvfb.out");
    std::optional<std::string> number;
    for (int i = 0; i < 200 && !(number = display_number(root() / "xvfb.out")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(number) << read_file(root() / "xvfb.out");
    set_env("DISPLAY", ":" + *number);

    BackgroundProcess first = start_app("first.out");
    ASSERT_TRUE(wait_for_log("Setup finished")) << read_file(root() / "first.out");
    ::kill(first.pid(), SIGTERM);
    ASSERT_TRUE(first.wait_for_exit(std::chrono::seconds(15)));

    const fs::path server = root() / "stubborn-server";
    std::ofstream(server) << "#!/bin/sh\ntrap '' HUP TERM PIPE\nwhile :; do sleep 1; done\n";
    fs::permissions(server, fs::perms::owner_all);
    nlohmann::json store = nlohmann::json::parse(read_file(data_dir() / "app_state.json"));
    store["app_state"]["mcp_context"]["server_configs"] = nlohmann::json::array({{
        {"id", "stubborn"},
        {"name", "Stubborn"},
        {"key", "stubborn"},
        {"description", "ignores the end of its input"},
        {"kind",
         {{"Local", {{"command", server.string()}, {"env_vars", nlohmann::json::object()}}}}},
        {"enabled", true},
        {"state", "Enabled"},
    }});
    std::ofstream(data_dir() / "app_state.json") << store.dump();
  }

  std::optional<BackgroundProcess> xvfb_;
};

TEST_F(AbruptEnd, ChildrenEndWithTheAppAndALostDisplayIsAnOrderlyExit) {
  struct Row {
    const char* what;
    bool display_lost;  // else kill -9
  };
  // The lost display last: it takes the X server away.
  const Row rows[] = {{"killed with -9", false}, {"the display is lost", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string out = std::string(row.display_lost ? "lost" : "killed") + ".out";
    const std::size_t logged_before = read_file(log_file()).size();
    auto this_run = [&] { return read_file(log_file()).substr(logged_before); };
    BackgroundProcess app = start_app(out);
    std::optional<pid_t> server;
    // A loaded machine starts the app slowly: only what it does decides.
    wait_until(
        [&] {
          for (const auto& [pid, command] : descendants(app.pid())) {
            if (command.find("stubborn-server") != std::string::npos) server = pid;
          }
          return server.has_value();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    ASSERT_TRUE(server) << "the tool server never started\n" << this_run();
    std::vector<pid_t> children;
    for (const auto& child : descendants(app.pid())) children.push_back(child.first);

    if (row.display_lost) {
      xvfb_->stop();
    } else {
      ::kill(app.pid(), SIGKILL);
    }
    std::optional<int> code = app.wait_for_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code) << "still running";
    const bool gone = all_gone(children);
    if (!gone) {
      for (pid_t child : children) ::kill(child, SIGKILL);
    }
    EXPECT_TRUE(gone) << "a child outlived the app";
    if (!row.display_lost) continue;
    EXPECT_EQ(*code, 1) << read_file(root() / out);
    const std::string log = this_run();
    EXPECT_THAT(log, HasSubstr("is gone; Dravik saves and ends")) << read_file(root() / out);
    EXPECT_THAT(log, HasSubstr("Kill switch triggered, killed "));
    EXPECT_THAT(log, HasSubstr("[dravik_lib][INFO] Exiting"));
  }
}

}  // namespace
}  // namespace dravik::testing
