// The single-instance guard with its real lock file and socket: later launches
// are answered at once, also before the running application serves them, and
// reach it in the order they came. And the real `dravik` launcher, which hands a launch over
// without loading the toolkit.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/single_instance.h"
#include "base/file.h"
#include "platform/app_folders.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/tools.h"

#ifndef DRAVIK_EXECUTABLE
#error "DRAVIK_EXECUTABLE must name the dravik executable"
#endif

namespace dravik {
namespace {

// What the running application was handed, for the test to wait on.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> first_arguments;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30),
                            [&] { return first_arguments.size() >= count; });
  }
};

// Launches this process as a later launch would: true when the running one answered.
bool launch(const std::filesystem::path& dir, const std::string& argument) {
  Result<InstanceClaim> claim =
      claim_single_instance(dir, SecondLaunch{.arguments = {argument}, .working_directory = "/"});
  EXPECT_TRUE(claim.ok()) << argument << ": " << claim.error();
  return claim.ok() && std::holds_alternative<AnotherInstanceRuns>(*claim);
}

TEST(SingleInstance, LaterLaunchesAreAnsweredAtOnceAndDeliveredInOrder) {
  testing::TempHome home;
  Received received;  // outlives the guard, whose thread writes to it
  const std::filesystem::path dir = home.root() / "instance";
  Result<InstanceClaim> first = claim_single_instance(dir, SecondLaunch{});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));
  InstanceGuard& guard = *std::get<std::unique_ptr<InstanceGuard>>(*first);

  // The running application is still starting: nothing serves the launches yet,
  // and still each one is told at once that the running one has it.
  EXPECT_TRUE(launch(dir, "--during-start-1"));
  EXPECT_TRUE(launch(dir, "--during-start-2"));

  guard.serve([&](SecondLaunch later) {
    std::lock_guard lock(received.mutex);
    received.first_arguments.push_back(later.arguments.empty() ? "" : later.arguments.front());
    received.changed.notify_all();
  });
  ASSERT_TRUE(received.wait_for(2));
  EXPECT_TRUE(launch(dir, "--after-start"));
  ASSERT_TRUE(received.wait_for(3));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.first_arguments,
            (std::vector<std::string>{"--during-start-1", "--during-start-2", "--after-start"}));
}

// The shortcut trigger tells a running Dravik and never becomes one: without one it fails and
// leaves the lock free; with one, its launch carries the moment it ran.
TEST(SingleInstance, ATellOnlyLaunchNeverTakesTheLock) {
  testing::TempHome home;
  const std::filesystem::path dir = home.root() / "instance";
  const SecondLaunch trigger{.arguments = {"--shortcut", "recording", "tap"},
                             .working_directory = "/",
                             .monotonic_ms = 1234};
  Status alone = tell_running_instance_only(dir, trigger);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error(), "Dravik is not running");

  Received received;
  std::optional<std::uint32_t> sent_at;
  Result<InstanceClaim> first = claim_single_instance(dir, SecondLaunch{});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));
  std::get<std::unique_ptr<InstanceGuard>>(*first)->serve([&](SecondLaunch later) {
    std::lock_guard lock(received.mutex);
    received.first_arguments.push_back(later.arguments.empty() ? "" : later.arguments.front());
    sent_at = later.monotonic_ms;
    received.changed.notify_all();
  });
  Status told = tell_running_instance_only(dir, trigger);
  ASSERT_TRUE(told.ok()) << told.error();
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.first_arguments, std::vector<std::string>{"--shortcut"});
  EXPECT_EQ(sent_at, std::optional<std::uint32_t>(1234));
}

// The test plays the running Dravik on its socket and holds each launch before the answer: the
// launcher then waits, and its mappings show what it loaded to get this far. The toolkit takes
// a good part of a second to load, and a shortcut trigger runs at every key press.
TEST(SingleInstance, TheLauncherHandsALaunchOverWithoutLoadingTheToolkit) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool timed;  // whether the launch says when it ran
    const char* said;
  };
  const Case kCases[] = {
      {"a shortcut trigger", {"--shortcut", "recording", "tap"}, true, ""},
      {"a second launch", {}, false, "Dravik is already running"},
  };
  testing::TempHome home;
  Result<AppFolders> folders = app_folders();
  ASSERT_TRUE(folders.ok()) << folders.error();
  const std::filesystem::path socket_path = instance_socket(instance_dir(folders->cache));
  Result<sockaddr_un> address = socket_address(socket_path);
  ASSERT_TRUE(address.ok()) << address.error();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address),
            0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv{DRAVIK_EXECUTABLE};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    const std::filesystem::path output = home.root() / "launch.out";
    testing::BackgroundProcess launcher(argv, output);
    ASSERT_TRUE(launcher.started()) << launcher.error();
    pollfd waiting{listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30'000), 1) << "the launch never reached the socket";
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection.valid());
    Result<std::string> message = read_message(connection.get());
    ASSERT_TRUE(message.ok()) << message.error();
    Result<SecondLaunch> launch = read_launch_message(*message);
    ASSERT_TRUE(launch.ok()) << launch.error();
    EXPECT_EQ(launch->arguments, row.arguments);
    EXPECT_EQ(launch->working_directory, std::filesystem::current_path().string());
    EXPECT_EQ(launch->monotonic_ms.has_value(), row.timed);

    const std::string maps =
        testing::read_file("/proc/" + std::to_string(launcher.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* library : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libglib"}) {
      EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
    }
    ASSERT_TRUE(write_all(connection.get(), "ok").ok());
    connection.reset();
    EXPECT_EQ(launcher.wait_for_exit(std::chrono::seconds(30)), std::optional<int>(0))
        << testing::read_file(output);
    EXPECT_NE(testing::read_file(output).find(row.said), std::string::npos)
        << testing::read_file(output);
  }
}

}  // namespace
}  // namespace dravik
