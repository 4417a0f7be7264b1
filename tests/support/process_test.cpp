/*
 * Checks run_command and BackgroundProcess against real children, mostly small `sh -c` scripts
 * whose output and exit status are known in advance. The timeout and destruction tests have a
 * shell start a background `sleep` and report its pid through a file, then poll /proc to see that
 * the grandchild died with the group. Those polls run at most 500 rounds of 10 ms, about 5
 * seconds, and end early once the expected state is seen.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;

// Alive and not a zombie: a container's init may leave orphans unreaped.
bool alive(pid_t pid) {
  // The state letter follows the command name, which stands in parentheses and may itself hold
  // spaces or ')', so the search runs from the right. In "1234 (sh) S 1" the last ')' is at index
  // 8 and the state at index 10. A pid that is gone has no stat file, and the failed read counts
  // as not alive.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunCommand, ReportsOutputAndExitStatus) {
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The 1 MiB row is far larger than a Linux pipe's default buffer of 64 KiB: cat blocks on its
  // output unless run_command reads while it is still writing the input.
  const Row rows[] = {
      {"stdout", {"sh", "-c", "printf 'a b\\n'"}, "", 0, "a b\n", ""},
      {"stderr apart", {"sh", "-c", "echo out; echo err >&2; exit 3"}, "", 3, "out\n", "err\n"},
      {"stdin", {"cat"}, "fed through stdin", 0, "fed through stdin", ""},
      {"large stdin and stdout",
       {"cat"},
       std::string(1 << 20, 'x'),
       0,
       std::string(1 << 20, 'x'),
       ""},
      {"signal", {"sh", "-c", "kill -TERM $$"}, "", 128 + SIGTERM, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CommandResult r = run_command(row.argv, 10s, row.input);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, row.exit_code);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
}

TEST(RunCommand, ReportsAProgramThatCannotStart) {
  CommandResult r = run_command({"dravik-no-such-program"});
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.err.find("dravik-no-such-program"), std::string::npos) << r.err;
}

TEST(RunCommand, KillsTheWholeGroupOnTimeOut) {
  TempHome home;
  const auto pid_file = home.root() / "grandchild.pid";
  // `wait` keeps the shell running past the 500 ms, and the pid file is written before "started"
  // is printed.
  CommandResult r = run_command(
      {"sh", "-c", "sleep 60 & echo $! > " + pid_file.string() + "; echo started; wait"}, 500ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.out, "started\n");
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The group's kill reaches the grandchild asynchronously: wait for it with a generous deadline.
  for (int i = 0; i < 500 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
}

// The sleep of 30 s outlasts the 20 s limit, so waiting for the pipe to close would show up as a
// timeout.
TEST(RunCommand, DoesNotWaitForABackgroundGrandchildHoldingTheOutput) {
  // Like xclip -i, which leaves a child serving the selection with the pipes still open.
  CommandResult r = run_command({"sh", "-c", "sleep 30 & echo done"}, 20s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
}

TEST(BackgroundProcess, RunsUntilDestroyedAndTakesItsGroupAlong) {
  TempHome home;
  const auto log = home.root() / "child.log";
  pid_t child = 0;
  pid_t grandchild = 0;
  {
    BackgroundProcess process({"sh", "-c", "sleep 60 & echo $!; wait"}, log);
    ASSERT_TRUE(process.started()) << process.error();
    child = process.pid();
    for (int i = 0; i < 500 && grandchild == 0; ++i) {
      // The shell may not have written the pid yet; a failed read leaves 0 and the loop tries
      // again.
      std::ifstream(log) >> grandchild;
      if (grandchild == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(process.exit_code(), std::nullopt);
    EXPECT_TRUE(alive(child));
    EXPECT_TRUE(alive(grandchild));
  }
  // The kill is delivered asynchronously: wait for both to be gone, with a generous deadline.
  for (int i = 0; i < 500 && (alive(child) || alive(grandchild)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(alive(child));
  EXPECT_FALSE(alive(grandchild));
}

TEST(BackgroundProcess, ReportsItsOwnExit) {
  BackgroundProcess process({"sh", "-c", "exit 7"});
  ASSERT_TRUE(process.started()) << process.error();
  EXPECT_EQ(process.wait_for_exit(10s), 7);
  process.stop();
  EXPECT_EQ(process.exit_code(), 7);
}

TEST(BackgroundProcess, ReportsAProgramThatCannotStart) {
  BackgroundProcess process({"dravik-no-such-program"});
  EXPECT_FALSE(process.started());
  EXPECT_NE(process.error().find("dravik-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace dravik::testing
