// Global shortcuts as sway's own bindings, on a real headless sway with keys typed through its
// virtual keyboard (wtype): a press and a release each run the trigger once, also for a held
// key; the bindings are gone once the layer ends; keys the person's sway configuration binds
// are left to it and told.

#include "platform/wayland/sway_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/process.h"
#include "support/sway_session.h"
#include "support/tools.h"

namespace dravik::platform {
namespace {

using namespace std::chrono_literals;
using testing::SwaySession;

Shortcut parsed(const char* text) {
  auto shortcut = parse_accelerator(text);
  EXPECT_TRUE(shortcut.ok()) << text;
  return *shortcut;
}

class SwayKeys : public ::testing::Test {
 protected:
  void start(const std::string& extra_config = {}) {
    if (!testing::require_tool("sway", "sway") || !testing::require_tool("wtype", "wtype")) FAIL();
    session_ = std::make_unique<SwaySession>(extra_config);
    ASSERT_TRUE(session_->ready()) << session_->error();
    // The trigger of the test: writes its arguments, a line a run, where sway's user may.
    trigger_ = session_->runtime_dir() / "trigger";
    runs_ = session_->runtime_dir() / "runs";
    std::ofstream(trigger_) << "#!/bin/sh\necho \"$@\" >> " << runs_.string() << "\n";
    ::chmod(trigger_.c_str(), 0755);
  }

  SwayGlobalKeysOptions options() {
    return SwayGlobalKeysOptions{
        .socket_path = session_->sway_socket(),
        .trigger_program = trigger_.string(),
        .on_refused =
            [this](const Shortcut& shortcut, const std::string& reason) {
              refused_.push_back(describe_shortcut(shortcut) + ": " + reason);
            },
        .dispatch = [](std::function<void()> work) { work(); },
    };
  }

  // Types through a virtual keyboard of its own, which needs a moment to settle before its
  // first key counts.
  void type(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{"wtype", "-s", "300"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const testing::CommandResult typed = session_->run_client(argv);
    ASSERT_EQ(typed.exit_code, 0) << typed.err;
  }

  // The trigger's runs once there are `count`, or after a second with none more.
  std::vector<std::string> runs(std::size_t count) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           (lines = testing::file_lines(runs_)).size() < count) {
      std::this_thread::sleep_for(50ms);
    }
    // A surplus (a repeat that was not held back) would come within the key-repeat period.
    std::this_thread::sleep_for(1s);
    return testing::file_lines(runs_);
  }

  std::unique_ptr<SwaySession> session_;
  std::filesystem::path trigger_;
  std::filesystem::path runs_;
  std::vector<std::string> refused_;
};

TEST_F(SwayKeys, PressAndReleaseRunTheTriggerOnceEachUntilTheLayerEnds) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Row {
    const char* name;
    std::vector<std::string> steps;
  };
  const Row kRows[] = {
      {"a tap",
       {"-M", "ctrl", "-M", "alt", "-P", "j", "-s", "100", "-p", "j", "-m", "alt", "-m", "ctrl"}},
      // sway repeats a binding about twelve times in a second's hold unless told not to.
      {"a held key",
       {"-M", "ctrl", "-M", "alt", "-P", "j", "-s", "1500", "-p", "j", "-m", "alt", "-m", "ctrl"}},
  };
  const std::vector<std::string> once{"--shortcut CONTROL+ALT+J press",
                                      "--shortcut CONTROL+ALT+J release"};
  auto keys = SwayGlobalKeys::create(options());
  ASSERT_TRUE(keys.ok()) << keys.error();
  ASSERT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+J")).ok());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(runs_);
    ASSERT_NO_FATAL_FAILURE(type(row.steps));
    EXPECT_EQ(runs(2), once);
  }

  // Unregistered, and then with the layer gone, the keys run nothing.
  ASSERT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+K")).ok());
  ASSERT_TRUE((*keys)->unregister_shortcut(parsed("CONTROL+ALT+K")).ok());
  keys->reset();
  std::filesystem::remove(runs_);
  ASSERT_NO_FATAL_FAILURE(
      type({"-M", "ctrl", "-M", "alt", "-k", "j", "-k", "k", "-m", "alt", "-m", "ctrl"}));
  EXPECT_EQ(runs(1), std::vector<std::string>{});
  EXPECT_EQ(refused_, std::vector<std::string>{});
}

TEST_F(SwayKeys, KeysThePersonsConfigurationBindsAreLeftToItAndTold) {
  ASSERT_NO_FATAL_FAILURE(
      start("set $mod Mod4\n"
            "bindsym $mod+Return exec echo mine >> /dev/null\n"
            "mode \"resize\" {\n  bindsym Ctrl+Alt+l resize grow width 10px\n}\n"));
  auto keys = SwayGlobalKeys::create(options());
  ASSERT_TRUE(keys.ok()) << keys.error();
  Status taken = (*keys)->register_shortcut(parsed("SUPER+ENTER"));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Global shortcut SUPER+ENTER is bound in sway's configuration");
  EXPECT_EQ(refused_,
            std::vector<std::string>{"SUPER+ENTER: sway's configuration binds these keys already"});
  // A binding of another mode does not hold the keys in the default one.
  ASSERT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+L")).ok());
  ASSERT_NO_FATAL_FAILURE(type({"-M", "ctrl", "-M", "alt", "-k", "l", "-m", "alt", "-m", "ctrl"}));
  EXPECT_EQ(runs(2), (std::vector<std::string>{"--shortcut CONTROL+ALT+L press",
                                               "--shortcut CONTROL+ALT+L release"}));
}

TEST(SwayKeysCombinations, ConfiguredBindingsAreReadAsShortcuts) {
  const std::string config =
      "# bindsym Ctrl+q kill\n"
      "set $mod Mod4\n"
      "set $left h\n"
      "bindsym $mod+$left focus left\n"
      "bindsym --to-code --no-repeat Ctrl+Shift+S exec shot\n"
      "bindsym Mod1+F4 kill\n"
      "bindsym Mod5+x nop\n"
      "mode \"resize\" {\n    bindsym Return mode default\n}\n"
      "bindcode 133 nop\n";
  std::vector<std::string> read;
  for (const Shortcut& shortcut : configured_combinations(config)) {
    read.push_back(describe_shortcut(shortcut));
  }
  EXPECT_EQ(read, (std::vector<std::string>{"SUPER+H", "CONTROL+SHIFT+S", "ALT+F4"}));
  EXPECT_EQ(sway_combination(parsed("CONTROL+ALT+SHIFT+SUPER+SPACE")), "Ctrl+Alt+Shift+Mod4+space");
}

TEST(SwayKeysCreate, AnUnsafeTriggerPathOrASilentSocketIsRefused) {
  auto unsafe = SwayGlobalKeys::create({.socket_path = "/nonexistent",
                                        .trigger_program = "/tmp/a b;rm",
                                        .on_refused = {},
                                        .dispatch = {}});
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error(), "the trigger's path /tmp/a b;rm is not safe for sway's shell");
  auto silent = SwayGlobalKeys::create({.socket_path = "/nonexistent",
                                        .trigger_program = "/usr/bin/dravik",
                                        .on_refused = {},
                                        .dispatch = {}});
  ASSERT_FALSE(silent.ok());
  EXPECT_TRUE(silent.error().starts_with("sway does not answer")) << silent.error();
}

}  // namespace
}  // namespace dravik::platform
