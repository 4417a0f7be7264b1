// The one process starter: children live as long as the application, not as long as the thread
// that asked for them, and die with it however it ends; they hold no descriptor of ours; and
// what nobody waits for is reaped without taking the status of a child whose caller waits.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/thread.h"
#include "platform/child_process.h"
#include "platform/opener.h"
#include "platform/process_tree.h"
#include "support/wait.h"

namespace dravik::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dravik::testing::wait_until;

// Gone from /proc altogether: neither running nor a zombie left for a parent to reap.
bool vanished(pid_t pid) { return !read_process(pid); }
bool running(pid_t pid) {
  std::optional<ProcessEntry> entry = read_process(pid);
  return entry && !entry->zombie;
}

// A folder of the test's own in the system's temporary folder, removed at the end.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string name = (fs::temp_directory_path() / "dravik-child-XXXXXX").string();
    path = ::mkdtemp(name.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// A tool server that ignores the end of its input: only a signal ends it.
const ChildProcessSpec kStubbornServer{
    .program = "sh", .arguments = {"-c", "trap '' HUP TERM; while :; do sleep 1; done"}};

TEST(ChildProcess, OutlivesTheThreadThatStartedItAndDiesWithTheApplicationKilledHard) {
  TempFolder folder;
  const fs::path pid_file = folder.path / "server.pid";
  // The "application": a process of its own, since it is killed with SIGKILL.
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    static std::unique_ptr<ChildProcess> server;
    // Started from a worker that ends at once, as a tool server's start is.
    Result<std::thread> worker = launch_thread([] {
      auto started = ChildProcess::spawn(kStubbornServer);
      if (started.ok()) server = std::move(*started);
    });
    if (!worker.ok()) ::_exit(10);
    worker->join();
    if (!server) ::_exit(11);
    std::this_thread::sleep_for(300ms);
    if (!running(server->pid())) ::_exit(12);
    std::ofstream(pid_file.string() + ".tmp") << server->pid();
    fs::rename(pid_file.string() + ".tmp", pid_file);
    for (;;) ::pause();
  }
  const bool told = wait_until([&] { return read_pid(pid_file) > 0; }, 10s);
  const pid_t server = read_pid(pid_file);
  ::kill(app, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  ASSERT_TRUE(told) << "the server ended with the thread that started it (exit "
                    << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
  const bool died = wait_until([&] { return !running(server); }, 5s);
  if (!died) ::kill(server, SIGKILL);
  EXPECT_TRUE(died) << "the tool server outlived the application killed with SIGKILL";
}

// Whether `pid` has become `sleep` and sleeps: its loader, which opens the program's libraries
// for a moment, is done.
bool asleep_in_sleep(pid_t pid) {
  std::error_code error;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (fs::read_symlink(proc + "/exe", error).filename() != "sleep") return false;
  std::ifstream stat(proc + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && line.compare(after_name, 3, ") S") == 0;
}

// The descriptors a child would hold of ours: everything beyond its standard streams.
std::vector<std::string> inherited(pid_t pid) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    std::error_code link_error;
    out.push_back(name + " -> " + fs::read_symlink(entry.path(), link_error).string());
  }
  return out;
}

TEST(ChildProcess, HoldsNoDescriptorOfOurs) {
  TempFolder folder;
  const ChildProcessSpec sleeper{.program = "sleep",
                                 .arguments = {"30"},
                                 .input = ChildStream::Null,
                                 .output = ChildStream::Null,
                                 .error = ChildStream::Null};
  struct Row {
    const char* what;
    // Starts the child while the descriptor of the row is open; gives its pid.
    std::function<pid_t()> start_during;
  };
  auto start = [&] {
    Result<SpawnedChild> child = spawn_child(sleeper);
    return child.ok() ? child->pid : -1;
  };
  const Row rows[] = {
      {"the temporary file of a save in progress",
       [&] {
         pid_t pid = -1;
         const std::string text(1 << 20, 'x');
         const std::string_view pieces[] = {text, text};
         // Asked between the pieces, while the temporary is open.
         auto written = write_file_atomically(folder.path / "app_state.json", pieces, [&] {
           if (pid < 0) pid = start();
           return true;
         });
         EXPECT_TRUE(written.ok()) << written.error();
         return pid;
       }},
      {"a file a library opened without close-on-exec",
       [&] {
         std::ofstream(folder.path / "library.db") << "data";
         UniqueFd open_file(::open((folder.path / "library.db").c_str(), O_RDONLY));
         return start();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const pid_t child = row.start_during();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(wait_until([&] { return asleep_in_sleep(child); }, 10s));
    std::vector<std::string> held = inherited(child);
    ::kill(child, SIGKILL);
    (void)wait_for_child(child);
    EXPECT_TRUE(held.empty()) << held.front();
  }
}

TEST(ChildProcess, WhatNobodyWaitsForIsReapedAndAWaitingCallerKeepsItsStatus) {
  // A browser the opener started: xdg-open hands over and ends, the browser is re-parented to
  // us (a subreaper) and later exits by itself. In a process of its own, for the subreaper.
  TempFolder folder;
  const fs::path pid_file = folder.path / "browser.pid";
  {
    std::ofstream script(folder.path / "xdg-open");
    script << "#!/bin/sh\nsleep 1 &\necho $! > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n";
  }
  fs::permissions(folder.path / "xdg-open", fs::perms::owner_all);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    const std::string path = folder.path.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    if (!become_child_subreaper() || !open_with_default_application(pid_file.string())) ::_exit(10);
    // A child whose caller waits, exited long before the wait.
    Result<SpawnedChild> waited = spawn_child({.program = "sh",
                                               .arguments = {"-c", "exit 7"},
                                               .input = ChildStream::Null,
                                               .output = ChildStream::Inherit});
    if (!waited.ok()) ::_exit(11);
    // A child forked by another part of the program in a group of its own (as a library or a
    // test's helper does), whose waiter comes late: the reaper must leave it alone.
    const pid_t forked = ::fork();
    if (forked == 0) {
      ::setpgid(0, 0);
      ::_exit(9);
    }
    if (forked < 0) ::_exit(11);
    if (!wait_until([&] { return read_pid(pid_file) > 0; }, 10s)) ::_exit(12);
    const pid_t browser = read_pid(pid_file);
    // The browser runs a second, then ends: nothing of it may stay behind.
    if (!wait_until([&] { return vanished(browser); }, 10s)) ::_exit(13);
    std::optional<int> status = wait_for_child(waited->pid);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 7) ::_exit(14);
    int forked_status = 0;
    if (::waitpid(forked, &forked_status, 0) != forked || !WIFEXITED(forked_status) ||
        WEXITSTATUS(forked_status) != 9) {
      ::_exit(15);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no opener, 11: no child, 12: no browser, 13: the browser stayed a zombie, "
         "14: the waiting caller lost its child's status, 15: a child forked elsewhere lost its "
         "status to the reaper";
}

}  // namespace
}  // namespace dravik::platform
