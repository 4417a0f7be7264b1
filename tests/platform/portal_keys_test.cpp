// Global shortcuts through the GlobalShortcuts portal on a real KWin, keys pressed by KWin's own
// fake input: press and release reach the handler as press and release, a held key's repeats
// are one press, a combination KWin holds is refused aloud, a change never waits for a portal
// that does not answer, and a desktop without the portal's shortcuts is "not available".

#include "platform/portal/portal_global_keys.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "support/headless_desktop.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace dravik::platform {
namespace {
using testing::Compositor;
using testing::HeadlessDesktop;
using testing::TempHome;

struct Seen {
  std::string shortcut;
  ShortcutState state;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << seen.shortcut << (seen.state == ShortcutState::Pressed ? " pressed" : " released");
}

class Recorder {
 public:
  PortalGlobalKeysOptions options(std::string token) {
    return PortalGlobalKeysOptions{
        .on_shortcut =
            [this](const Shortcut& shortcut, ShortcutState state, KeyTime) {
              std::lock_guard lock(mutex_);
              seen_.push_back({describe_shortcut(shortcut), state});
              changed_.notify_all();
            },
        .on_refused =
            [this](const Shortcut& shortcut, const std::string& reason) {
              std::lock_guard lock(mutex_);
              refused_.push_back(describe_shortcut(shortcut) + ": " + reason);
            },
        .dispatch = [](std::function<void()> work) { work(); },
        .session_token = std::move(token),
    };
  }
  // The events once there are `count`, or when 3 s passed without a new one.
  std::vector<Seen> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    // Any surplus (a repeat that was not collapsed) comes within a key-repeat period.
    changed_.wait_for(lock, std::chrono::milliseconds(800), [&] { return seen_.size() > count; });
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  std::vector<std::string> refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<std::string> refused_;
};

// The desktop's answer for the set registered so far.
std::vector<std::string> bound(PortalGlobalKeys& keys) {
  auto answered = keys.wait_until_bound(std::chrono::seconds(60));
  EXPECT_TRUE(answered.ok()) << answered.error();
  return answered.ok() ? *answered : std::vector<std::string>{};
}

// The KDE portal's own process, which answers the GlobalShortcuts calls.
std::optional<pid_t> kde_portal_pid() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string command;
    std::getline(in, command, '\0');
    if (command.ends_with("/xdg-desktop-portal-kde")) {
      return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
  }
  return std::nullopt;
}

Shortcut parsed(const char* text) {
  auto shortcut = parse_accelerator(text);
  EXPECT_TRUE(shortcut.ok()) << text;
  return *shortcut;
}

class PortalKeysOnKWin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome();
    desktop_ = new HeadlessDesktop(Compositor::KWin, home_->root() / "desktop");
  }
  static void TearDownTestSuite() {
    delete desktop_;
    delete home_;
  }
  void SetUp() override { ASSERT_TRUE(desktop_->ready()) << desktop_->failure(); }

  static TempHome* home_;
  static HeadlessDesktop* desktop_;
};
TempHome* PortalKeysOnKWin::home_ = nullptr;
HeadlessDesktop* PortalKeysOnKWin::desktop_ = nullptr;

// evdev codes: KEY_LEFTCTRL 29, KEY_LEFTALT 56, KEY_LEFTMETA 125, KEY_J 36, KEY_U 22.
TEST_F(PortalKeysOnKWin, PressAndReleaseArriveOnceEach) {
  struct Row {
    const char* name;
    const char* shortcut;
    std::vector<std::string> steps;
    std::vector<ShortcutState> expected;
  };
  const Row kRows[] = {
      {"a tap",
       "CONTROL+ALT+J",
       {"29:d", "56:d", "36:d", "sleep:100", "36:u", "56:u", "29:u"},
       {ShortcutState::Pressed, ShortcutState::Released}},
      // KWin repeats Activated about ten times a second while the key is held.
      {"a held key's repeats",
       "CONTROL+ALT+J",
       {"29:d", "56:d", "36:d", "sleep:1500", "36:u", "56:u", "29:u"},
       {ShortcutState::Pressed, ShortcutState::Released}},
      {"two presses",
       "CONTROL+ALT+J",
       {"29:d", "56:d", "36:d", "sleep:100", "36:u", "sleep:100", "36:d", "sleep:100", "36:u",
        "56:u", "29:u"},
       {ShortcutState::Pressed, ShortcutState::Released, ShortcutState::Pressed,
        ShortcutState::Released}},
      {"the Super key",
       "ALT+SUPER+U",
       {"125:d", "56:d", "22:d", "sleep:100", "22:u", "56:u", "125:u"},
       {ShortcutState::Pressed, ShortcutState::Released}},
      {"its combination without Super",
       "ALT+SUPER+U",
       {"56:d", "22:d", "sleep:100", "22:u", "56:u"},
       {}},
  };
  Recorder recorder;
  auto keys = PortalGlobalKeys::create(recorder.options("dravik_test_press"));
  ASSERT_TRUE(keys.ok()) << keys.error() << desktop_->logs();
  for (const char* text : {"CONTROL+ALT+J", "ALT+SUPER+U"}) {
    Status registered = (*keys)->register_shortcut(parsed(text));
    ASSERT_TRUE(registered.ok()) << registered.error();
  }
  EXPECT_EQ(bound(**keys), (std::vector<std::string>{"CONTROL+ALT+J", "ALT+SUPER+U"}));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    recorder.clear();
    ASSERT_EQ(desktop_->press(row.steps), "");
    std::vector<Seen> expected;
    for (ShortcutState state : row.expected) expected.push_back({row.shortcut, state});
    EXPECT_EQ(recorder.wait_for(expected.size()), expected);
  }
}

TEST_F(PortalKeysOnKWin, HeldModifiersAreThoseOfTheShortcutDown) {
  Recorder recorder;
  auto keys = PortalGlobalKeys::create(recorder.options("dravik_test_held"));
  ASSERT_TRUE(keys.ok()) << keys.error();
  ASSERT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+K")).ok());
  bound(**keys);
  ASSERT_EQ(desktop_->press({"29:d", "56:d", "37:d"}), "");  // KEY_K 37
  recorder.wait_for(1);
  auto held = (*keys)->held_modifiers();
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(*held, (KeyModifiers{.control = true, .alt = true}));
  ASSERT_EQ(desktop_->press({"37:u", "56:u", "29:u"}), "");
  recorder.wait_for(2);
  EXPECT_EQ(*(*keys)->held_modifiers(), KeyModifiers{});
}

// Alt+F4 is KWin's own "close window": the portal answers as if it were bound, but it is not.
TEST_F(PortalKeysOnKWin, AShortcutAnotherProgramHoldsIsRefusedAndTheOthersStillAct) {
  Recorder recorder;
  auto keys = PortalGlobalKeys::create(recorder.options("dravik_test_taken"));
  ASSERT_TRUE(keys.ok()) << keys.error();
  ASSERT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+L")).ok());
  ASSERT_TRUE((*keys)->register_shortcut(parsed("ALT+F4")).ok());
  EXPECT_EQ(bound(**keys), std::vector<std::string>{"CONTROL+ALT+L"});
  EXPECT_EQ(recorder.refused(), std::vector<std::string>{"ALT+F4: another program holds it"});
  // KEY_L 38
  ASSERT_EQ(desktop_->press({"29:d", "56:d", "38:d", "sleep:100", "38:u", "56:u", "29:u"}), "");
  EXPECT_EQ(recorder.wait_for(2), (std::vector<Seen>{{"CONTROL+ALT+L", ShortcutState::Pressed},
                                                     {"CONTROL+ALT+L", ShortcutState::Released}}));
  EXPECT_TRUE((*keys)->unregister_shortcut(parsed("ALT+F4")).ok());
}

// A change of the set, made while the desktop's portal does not answer at all, returns at once;
// the desktop binds the new set once it answers again, in the same session as the first.
TEST_F(PortalKeysOnKWin, ChangesNeverWaitForThePortal) {
  Recorder recorder;
  auto keys = PortalGlobalKeys::create(recorder.options("dravik_test_silent"));
  ASSERT_TRUE(keys.ok()) << keys.error();
  ASSERT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+H")).ok());
  EXPECT_EQ(bound(**keys), std::vector<std::string>{"CONTROL+ALT+H"});

  std::optional<pid_t> portal = kde_portal_pid();
  ASSERT_TRUE(portal.has_value()) << desktop_->logs();
  ASSERT_EQ(::kill(*portal, SIGSTOP), 0);
  // Made on a thread of their own, so that a wait would show as calls that never return
  // while the portal is stopped.
  std::atomic<bool> returned{false};
  std::thread changer([&] {
    EXPECT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+G")).ok());
    EXPECT_TRUE((*keys)->unregister_shortcut(parsed("CONTROL+ALT+H")).ok());
    EXPECT_TRUE((*keys)->register_shortcut(parsed("CONTROL+ALT+H")).ok());
    returned = true;
  });
  const bool in_time =
      testing::wait_until([&] { return returned.load(); }, std::chrono::seconds(20));
  ::kill(*portal, SIGCONT);
  changer.join();
  EXPECT_TRUE(in_time) << "a change waited for the portal";

  EXPECT_EQ(bound(**keys), (std::vector<std::string>{"CONTROL+ALT+G", "CONTROL+ALT+H"}));
  // KEY_G 34, KEY_H 35
  ASSERT_EQ(desktop_->press({"29:d", "56:d", "34:d", "sleep:100", "34:u", "35:d", "sleep:100",
                             "35:u", "56:u", "29:u"}),
            "");
  EXPECT_EQ(recorder.wait_for(4), (std::vector<Seen>{{"CONTROL+ALT+G", ShortcutState::Pressed},
                                                     {"CONTROL+ALT+G", ShortcutState::Released},
                                                     {"CONTROL+ALT+H", ShortcutState::Pressed},
                                                     {"CONTROL+ALT+H", ShortcutState::Released}}));
}

// GNOME 43 has no shortcuts portal: Debian's portal falls back to KDE's back end there, which
// refuses the session. A session bus without any portal is the other case.
TEST(PortalKeysUnavailable, WithoutTheFacilityCreateSaysNotAvailable) {
  TempHome home;
  {
    testing::SessionBus bus(home.root() / "bus");
    ASSERT_FALSE(bus.address().empty()) << bus.failure();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    auto keys = PortalGlobalKeys::create(Recorder().options("dravik_test_none"));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(keys.ok());
    EXPECT_TRUE(keys.error().starts_with("not available: no desktop portal")) << keys.error();
  }
  HeadlessDesktop desktop(Compositor::Mutter, home.root() / "mutter");
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  auto keys = PortalGlobalKeys::create(Recorder().options("dravik_test_gnome"));
  ASSERT_FALSE(keys.ok());
  EXPECT_TRUE(keys.error().starts_with("not available")) << keys.error();
}

}  // namespace
}  // namespace dravik::platform
