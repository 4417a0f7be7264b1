// The single-instance guard with its real lock file and socket: later launches
// are answered at once, also before the running application serves them, and
// reach it in the order they came.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/single_instance.h"
#include "support/temp_home.h"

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

}  // namespace
}  // namespace dravik
