// Killing the descendants of a process: the tree walk over a snapshot, the kill
// of a real tree of shells and sleeps, and a pid whose process changed since the
// snapshot, which must be left alone.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/opener.h"
#include "platform/process_tree.h"

extern char** environ;

namespace dravik::platform {
namespace {

std::vector<pid_t> pids_of(const std::vector<ProcessEntry>& entries) {
  std::vector<pid_t> out;
  for (const ProcessEntry& e : entries) out.push_back(e.pid);
  return out;
}

TEST(DescendantsOf, WalksTheParentLinksBelowTheRootOnly) {
  struct Row {
    const char* what;
    std::vector<ProcessEntry> snapshot;
    pid_t root;
    std::vector<pid_t> expected;  // in the order given back
  };
  const Row rows[] = {
      {"no children", {{1, 0}, {10, 1}, {11, 1}}, 10, {}},
      {"children and grandchildren, parents first",
       {{1, 0}, {10, 1}, {30, 20}, {20, 10}, {21, 10}, {40, 30}, {50, 1}},
       10,
       {20, 21, 30, 40}},
      {"siblings of the root and its parent are not in it",
       {{1, 0}, {10, 1}, {11, 1}, {12, 10}},
       10,
       {12}},
      // Pids reused while the snapshot was read can make the links circular.
      {"a loop through the root", {{10, 30}, {20, 10}, {30, 20}}, 10, {20, 30}},
      {"a loop below the root", {{10, 1}, {20, 10}, {30, 40}, {40, 30}, {50, 20}}, 10, {20, 50}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pids_of(descendants_of(row.snapshot, row.root)), row.expected) << row.what;
  }
}

pid_t spawn_shell(const std::string& script) {
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  int failed = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
  return failed == 0 ? pid : -1;
}

// Waits until `root` has `count` live descendants.
std::vector<ProcessEntry> wait_for_tree(pid_t root, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    Result<std::vector<ProcessEntry>> snapshot = snapshot_processes();
    if (snapshot.ok()) {
      std::vector<ProcessEntry> tree = descendants_of(*snapshot, root);
      std::erase_if(tree, [](const ProcessEntry& e) { return e.zombie; });
      if (tree.size() >= count) return tree;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// Ended: no longer in /proc, or a zombie waiting to be reaped.
bool is_gone(pid_t pid) {
  Result<std::vector<ProcessEntry>> snapshot = snapshot_processes();
  if (!snapshot.ok()) return false;
  for (const ProcessEntry& e : *snapshot) {
    if (e.pid == pid) return e.zombie;
  }
  return true;
}

bool becomes_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (is_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void end_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(KillProcessTree, EndsChildrenAndGrandchildrenButNotTheRoot) {
  // The root execs into a sleep that never reaps: its killed children stay as
  // zombies, which count as gone. The inner shell's two sleeps are grandchildren.
  pid_t root = spawn_shell("sleep 300 & sh -c 'sleep 300 & sleep 300 & wait' & exec sleep 300");
  ASSERT_GT(root, 0);
  std::vector<ProcessEntry> tree = wait_for_tree(root, 4);
  ASSERT_EQ(tree.size(), 4u) << "the test tree did not start";

  Result<std::vector<KilledProcess>> killed = kill_process_tree(root);
  ASSERT_TRUE(killed.ok()) << killed.error();
  std::set<pid_t> reported;
  for (const KilledProcess& k : *killed) {
    reported.insert(k.pid);
    EXPECT_EQ(k.outcome, KillOutcome::Killed) << k.pid;
  }
  for (const ProcessEntry& e : tree) {
    EXPECT_TRUE(reported.contains(e.pid)) << e.pid << " was not dealt with";
    EXPECT_TRUE(becomes_gone(e.pid)) << e.pid << " still runs";
  }
  EXPECT_FALSE(is_gone(root)) << "the root itself must survive";

  // Called again (Quit, then the exit event): nothing left alive, still success.
  Result<std::vector<KilledProcess>> again = kill_process_tree(root);
  ASSERT_TRUE(again.ok()) << again.error();
  for (const KilledProcess& k : *again) EXPECT_EQ(k.outcome, KillOutcome::AlreadyGone) << k.pid;
  end_and_reap(root);
}

// What the desktop was asked to open outlives its launcher and is then re-parented to us (a
// subreaper). Quitting ends our own children but must leave the user's browser running. Run in a
// child process, since the kill takes the tree of the process that asks for it.
TEST(KillProcessTree, LeavesWhatTheDesktopOpenedRunning) {
  char folder_template[] = "/tmp/dravik-opener-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  const std::filesystem::path pid_file = folder / "opened.pid";
  {
    // Starts the "browser" and returns, as xdg-open does.
    std::ofstream script(folder / "xdg-open");
    script << "#!/bin/sh\nsleep 300 &\necho $! > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n";
  }
  std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);

  const pid_t quitting = ::fork();
  ASSERT_GE(quitting, 0);
  if (quitting == 0) {
    const std::string path = folder.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    if (!become_child_subreaper() || !open_with_default_application(pid_file.string())) ::_exit(10);
    // Until the launcher has ended and the opened program is ours.
    pid_t opened = 0;
    for (int i = 0; i < 500 && opened == 0; ++i) {
      std::ifstream in(pid_file);
      pid_t seen = 0;
      if (in >> seen) {
        auto snapshot = snapshot_processes();
        for (const ProcessEntry& e : snapshot.ok() ? *snapshot : std::vector<ProcessEntry>{}) {
          if (e.pid == seen && e.parent == ::getpid()) opened = seen;
        }
      }
      if (opened == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (opened == 0) ::_exit(11);
    const pid_t ours = spawn_shell("exec sleep 300");
    if (wait_for_tree(::getpid(), 2).size() < 2) ::_exit(12);
    if (!kill_process_tree(::getpid()).ok()) ::_exit(13);
    if (!becomes_gone(ours)) ::_exit(14);
    ::_exit(is_gone(opened) ? 15 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(quitting, &status, 0), quitting);
  pid_t opened = 0;
  std::ifstream(pid_file) >> opened;
  if (opened > 0) ::kill(opened, SIGKILL);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no opener, 11: the opened program never became ours, "
                                       "12: our child did not start, 13: no kill, 14: our child "
                                       "survived, 15: the opened program was killed";
}

TEST(KillProcessTree, ARootWithoutChildrenDealsWithNone) {
  pid_t root = spawn_shell("exec sleep 300");
  ASSERT_GT(root, 0);
  Result<std::vector<KilledProcess>> killed = kill_process_tree(root);
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_TRUE(killed->empty());
  EXPECT_FALSE(is_gone(root));
  end_and_reap(root);
}

std::optional<ProcessEntry> entry_of(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    Result<std::vector<ProcessEntry>> snapshot = snapshot_processes();
    if (snapshot.ok()) {
      for (const ProcessEntry& e : *snapshot) {
        if (e.pid == pid) return e;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(KillProcesses, LeavesAPidWhoseProcessIsNotTheOneSeen) {
  pid_t child = spawn_shell("exec sleep 300");
  ASSERT_GT(child, 0);
  std::optional<ProcessEntry> seen = entry_of(child);
  ASSERT_TRUE(seen.has_value());

  // The snapshot's process ended and its pid went to this one: another start time.
  ProcessEntry stale = *seen;
  stale.start_time += 1;
  std::vector<KilledProcess> outcome = kill_processes({stale});
  ASSERT_EQ(outcome.size(), 1u);
  EXPECT_EQ(outcome[0].outcome, KillOutcome::AlreadyGone);
  EXPECT_FALSE(is_gone(child)) << "a reused pid was hit";

  outcome = kill_processes({*seen});
  ASSERT_EQ(outcome.size(), 1u);
  EXPECT_EQ(outcome[0].outcome, KillOutcome::Killed);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(KillProcesses, AZombieIsAlreadyGone) {
  pid_t child = spawn_shell("exit 0");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(becomes_gone(child));
  std::optional<ProcessEntry> zombie = entry_of(child);
  ASSERT_TRUE(zombie.has_value());
  EXPECT_TRUE(zombie->zombie);
  std::vector<KilledProcess> outcome = kill_processes({*zombie});
  EXPECT_EQ(outcome[0].outcome, KillOutcome::AlreadyGone);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace dravik::platform
