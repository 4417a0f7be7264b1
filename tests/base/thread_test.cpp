// Starting threads: a thread the system grants runs its body; one it refuses comes back as an
// error, never as an exception. The refusal is real: a child process whose address space is
// capped just above what it uses has no room for a new thread's stack.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/thread.h"

namespace dravik {
namespace {

// Each way of starting a thread; `ran` tells whether the body ran.
struct Launch {
  const char* name;
  std::function<Status(std::atomic<int>& ran)> start;
};

const Launch kLaunches[] = {
    {"joined thread",
     [](std::atomic<int>& ran) -> Status {
       Result<std::thread> thread = launch_thread([&ran](int add) { ran += add; }, 1);
       if (!thread) return make_error(thread.error());
       thread->join();
       return Ok{};
     }},
    {"thread with a stop token",
     [](std::atomic<int>& ran) -> Status {
       Result<std::jthread> thread = launch_thread<std::jthread>(
           [&ran](std::stop_token stop) { ran += stop.stop_possible(); });
       if (!thread) return make_error(thread.error());
       thread->join();
       return Ok{};
     }},
    {"thread with a stack of a chosen size",
     [](std::atomic<int>& ran) -> Status {
       Result<OptionedThread> thread =
           launch_thread(ThreadOptions{.stack_bytes = 4 << 20}, [&ran] { ran += 1; });
       if (!thread) return make_error(thread.error());
       thread->join();
       return Ok{};
     }},
    {"detached thread",
     [](std::atomic<int>& ran) -> Status {
       Status started = launch_detached([&ran] { ran += 1; });
       if (!started) return started;
       while (ran.load() == 0) std::this_thread::yield();
       return Ok{};
     }},
};

// The bytes of address space this process has mapped.
rlim_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `launch` in a child process, with room for a thread or without; the child's exit code
// says what it saw: 0 started and ran, 1 an error and no run, 2 anything else.
int outcome_in_child(const Launch& launch, bool room_for_a_thread) {
  pid_t child = ::fork();
  if (child == 0) {
    if (!room_for_a_thread) {
      // Less than one thread stack (8 MiB by default) above what is mapped now.
      rlimit cap{mapped_bytes() + (2 << 20), RLIM_INFINITY};
      if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
    }
    std::atomic<int> ran{0};
    Status started = launch.start(ran);
    if (started && ran.load() == 1) ::_exit(0);
    if (!started && !started.error().empty() && ran.load() == 0) ::_exit(1);
    ::_exit(2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(LaunchThread, AGrantedThreadRunsItsBodyAndARefusedOneIsAnError) {
  for (const Launch& launch : kLaunches) {
    EXPECT_EQ(outcome_in_child(launch, true), 0) << launch.name << " with room for a thread";
    EXPECT_EQ(outcome_in_child(launch, false), 1) << launch.name << " without room for a thread";
  }
}

// The configuration's thread needs more than a small default stack (a ulimit -s of 1 MiB).
TEST(LaunchThread, GivesTheThreadTheStackItAsksFor) {
  for (std::size_t asked : {std::size_t{8} << 20, std::size_t{32} << 20}) {
    std::size_t granted = 0;
    Result<OptionedThread> thread = launch_thread(ThreadOptions{.stack_bytes = asked}, [&] {
      pthread_attr_t attributes;
      if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
      pthread_attr_getstacksize(&attributes, &granted);
      pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(thread.ok()) << thread.error();
    thread->join();
    EXPECT_GE(granted, asked);
  }
}

}  // namespace
}  // namespace dravik
