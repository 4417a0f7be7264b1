// The X11 grab layer against a real X server (Xvfb), with keys pressed by xdotool, or by XTest
// where the time a key is held matters.
#include "platform/x11/x11_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xtest_keys.h"
#include "support/process.h"
#include "support/tools.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace dravik::platform {

std::ostream& operator<<(std::ostream& out, const Shortcut& shortcut) {
  return out << describe_shortcut(shortcut);
}

std::ostream& operator<<(std::ostream& out, const KeyModifiers& m) {
  return out << "{control " << m.control << ", alt " << m.alt << ", shift " << m.shift << ", super "
             << m.super << "}";
}

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct KeyEvent {
  Shortcut shortcut;
  ShortcutState state = ShortcutState::Pressed;
  bool operator==(const KeyEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyEvent& event) {
  return out << event.shortcut
             << (event.state == ShortcutState::Pressed ? " pressed" : " released");
}

KeyEvent pressed(const Shortcut& s) { return {s, ShortcutState::Pressed}; }
KeyEvent released(const Shortcut& s) { return {s, ShortcutState::Released}; }

Shortcut parse(const char* text) {
  auto parsed = parse_accelerator(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Shortcut{};
}

// Errors of the test's own X connections. This handler is in place before the grab layer
// installs its own, as GDK's would be in the application: the layer must pass these on.
std::mutex g_client_errors_mutex;
std::vector<int> g_client_errors;

int record_client_error(Display*, XErrorEvent* error) {
  std::lock_guard lock(g_client_errors_mutex);
  g_client_errors.push_back(error->error_code);
  return 0;
}

std::vector<int> take_client_errors() {
  std::lock_guard lock(g_client_errors_mutex);
  return std::exchange(g_client_errors, {});
}

// Stands in for the GTK main loop: deliveries are posted from the layer's reader thread and
// run on the test's own thread.
class MainLoop {
 public:
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    ready_.notify_one();
  }

  // Runs posted work until `done` holds; false when it does not within the time limit.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Another X client, as a program that holds shortcuts of its own.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  Display* display() const { return display_.get(); }

  // Grabs the shortcut with exactly these extra lock bits; returns the X errors it caused.
  std::vector<int> grab(const Shortcut& shortcut, std::vector<unsigned> lock_variants) {
    Display* d = display_.get();
    KeyCode keycode = XKeysymToKeycode(d, shortcut.keysym);
    unsigned mask = (shortcut.modifiers.control ? ControlMask : 0) |
                    (shortcut.modifiers.shift ? ShiftMask : 0) |
                    (shortcut.modifiers.alt ? XkbKeysymToModifiers(d, XK_Alt_L) : 0) |
                    (shortcut.modifiers.super ? XkbKeysymToModifiers(d, XK_Super_L) : 0);
    take_client_errors();
    for (unsigned variant : lock_variants) {
      XGrabKey(d, keycode, mask | variant, DefaultRootWindow(d), False, GrabModeAsync,
               GrabModeAsync);
    }
    XSync(d, False);
    return take_client_errors();
  }

  // Grabs the physical keyboard XTest types on, as a screen locker grabs the keyboard: its
  // events then go to this client alone, past the core keyboard and its grabs. True when granted.
  bool grab_xtest_keyboard() {
    Display* d = display_.get();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count && xtest_keyboard_ < 0; ++i) {
      if (devices[i].use == XISlaveKeyboard &&
          std::string_view(devices[i].name).find("XTEST") != std::string_view::npos) {
        xtest_keyboard_ = devices[i].deviceid;
      }
    }
    XIFreeDeviceInfo(devices);
    if (xtest_keyboard_ < 0) return false;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, window_);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_KeyPress);
    XISetMask(bits.data(), XI_KeyRelease);
    XIEventMask mask{xtest_keyboard_, static_cast<int>(bits.size()), bits.data()};
    const int status = XIGrabDevice(d, xtest_keyboard_, window_, CurrentTime, 0, XIGrabModeAsync,
                                    XIGrabModeAsync, False, &mask);
    XSync(d, False);
    return status == Success;
  }

  void ungrab_xtest_keyboard() {
    XIUngrabDevice(display_.get(), xtest_keyboard_, CurrentTime);
    XSync(display_.get(), False);
  }

 private:
  DisplayPtr display_;
  int xtest_keyboard_ = -1;
  Window window_ = 0;
};

unsigned num_lock_mask(Display* display) { return XkbKeysymToModifiers(display, XK_Num_Lock); }

std::vector<unsigned> every_lock_variant(Display* display) {
  unsigned num = num_lock_mask(display);
  return {0, LockMask, num, num | LockMask};
}

class X11KeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Once per process, as GDK does at start-up.
    static const bool installed = (XSetErrorHandler(record_client_error), true);
    (void)installed;
  }

  void SetUp() override {
    ASSERT_FALSE(testing::XvfbServer::shared().display().empty());
    ASSERT_TRUE(testing::require_tool("xdotool", "xdotool"));
    probe_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(probe_) << "cannot open the test display";
    typist_ = std::make_unique<testing::XTestKeys>();
    // A short repeat delay, so that the long holds below are full of auto-repeats.
    XkbSetAutoRepeatRate(probe_.get(), XkbUseCoreKbd, 300, 30);
    XSync(probe_.get(), False);

    auto keys = X11GlobalKeys::create({
        .display = "",
        .on_shortcut =
            [this](const Shortcut& s, ShortcutState state, KeyTime time) {
              seen_.push_back({s, state});
              times_.push_back(time);
            },
        .dispatch = [this](std::function<void()> work) { loop_.post(std::move(work)); },
    });
    ASSERT_TRUE(keys.ok()) << keys.error();
    keys_ = std::move(*keys);
    ASSERT_TRUE(keys_->register_shortcut(marker_).ok());
  }

  void TearDown() override {
    // A failed test must not leave keys down for the next one.
    if (testing::find_program("xdotool")) {
      testing::run_command({"xdotool", "keyup", "Control_L", "Control_R", "Shift_L", "Shift_R",
                            "Alt_L", "Super_L", "space", "s"});
    }
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto result = testing::run_command(args);
    EXPECT_EQ(result.exit_code, 0) << ::testing::PrintToString(args) << ": " << result.err;
  }

  // Held for `duration` of the server's time, so a loaded machine cannot stretch a tap into a
  // hold full of auto-repeats.
  void hold(const std::string& keys, std::chrono::milliseconds duration) {
    typist_->hold(keys, duration);
  }

  // Everything delivered so far: F12 is pressed as a marker, and since the server keeps the
  // order of events, all that came before it has been delivered once the marker's release is.
  std::vector<KeyEvent> settle() {
    xdotool({"key", "F12"});
    bool marked =
        loop_.run_until([&] { return !seen_.empty() && seen_.back() == released(marker_); });
    EXPECT_TRUE(marked) << "the marker F12 did not come through";
    std::vector<KeyEvent> events;
    for (const auto& event : seen_) {
      if (event.shortcut != marker_) events.push_back(event);
    }
    seen_.clear();
    return events;
  }

  // The server time between the last two deliveries.
  std::chrono::milliseconds last_gap() const {
    return times_.size() < 2 ? 0ms : elapsed(times_[times_.size() - 2], times_.back());
  }

  bool locked(unsigned mask) {
    XkbStateRec state;
    XkbGetState(probe_.get(), XkbUseCoreKbd, &state);
    return (state.locked_mods & mask) == mask;
  }

  const Shortcut marker_ = parse("F12");
  const Shortcut recording_ = parse("CONTROL+SPACE");
  const Shortcut personas_ = parse("CONTROL+ALT+SPACE");
  const Shortcut screenshot_ = parse("CONTROL+SHIFT+S");
  const Shortcut minimize_ = parse("CONTROL+M");
  const Shortcut close_ = parse("ESCAPE");

  DisplayPtr probe_;
  std::unique_ptr<testing::XTestKeys> typist_;  // made once the display is up
  MainLoop loop_;
  std::vector<KeyEvent> seen_;
  std::vector<KeyTime> times_;  // beside seen_, never cleared
  std::unique_ptr<X11GlobalKeys> keys_;
};

struct HoldCase {
  const char* name;
  std::chrono::milliseconds duration;
};

// The press and the release carry the server's time stamps, which the tap or hold rule
// measures; the hold is timed by the server too.
TEST_F(X11KeysTest, PressAndReleaseCarryTheServersTime) {
  ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
  testing::XTestKeys typist;
  typist.hold("ctrl+space", 600ms);
  EXPECT_THAT(settle(), ElementsAre(pressed(recording_), released(recording_)));
  ASSERT_GE(times_.size(), 4u);  // the marker's two as well
  EXPECT_GE(elapsed(times_[times_.size() - 4], times_[times_.size() - 3]), 600ms);
}

struct ClockCase {
  std::uint32_t earlier;
  std::uint32_t later;
  std::chrono::milliseconds expected;
};

TEST(KeyTimeTest, ElapsedTimeCrossesTheClocksWrap) {
  const ClockCase cases[] = {{1000, 1600, 600ms}, {0xFFFFFF00u, 0x100u, 512ms}, {42, 42, 0ms}};
  for (const auto& c : cases) {
    EXPECT_EQ(elapsed(KeyTime{c.earlier}, KeyTime{c.later}), c.expected) << c.earlier;
  }
}

// Another client grabs the keyboard device while the shortcut is held: the core release goes to
// it, not to our grab. The hold still ends there, and later presses are presses, not repeats.
TEST_F(X11KeysTest, AReleaseAnotherClientTakesStillEndsTheHold) {
  ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
  testing::XTestKeys typist;
  typist.press("ctrl+space");
  typist.release("ctrl");  // the marker goes through with no modifier held
  EXPECT_THAT(settle(), ElementsAre(pressed(recording_)));
  OtherClient locker;
  ASSERT_TRUE(locker.grab_xtest_keyboard());
  typist.release("space");
  locker.ungrab_xtest_keyboard();
  EXPECT_THAT(settle(), ElementsAre(released(recording_)));
  // The server's core keyboard still counts the key as down after such a grab, so it drops the
  // first press and sends only its release, which is no event here; the next press is a press.
  typist.hold("ctrl+space", 0ms);
  typist.hold("ctrl+space", 0ms);
  EXPECT_THAT(settle(), ElementsAre(pressed(recording_), released(recording_)));
}

TEST_F(X11KeysTest, APressHeldForAnyTimeIsOnePressAndOneRelease) {
  ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
  // 800 ms is well past the repeat delay: the key repeats while held.
  const HoldCase cases[] = {{"tap", 0ms}, {"200 ms hold", 200ms}, {"800 ms hold", 800ms}};
  for (const auto& c : cases) {
    hold("ctrl+space", c.duration);
    EXPECT_THAT(settle(), ElementsAre(pressed(recording_), released(recording_))) << c.name;
  }
}

TEST_F(X11KeysTest, ReleaseComesWhenTheMainKeyGoesUpWhateverTheModifiersDo) {
  ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
  xdotool({"keydown", "ctrl"});
  xdotool({"keydown", "space"});
  xdotool({"keyup", "ctrl"});
  EXPECT_THAT(settle(), ElementsAre(pressed(recording_)));
  xdotool({"keyup", "space"});
  EXPECT_THAT(settle(), ElementsAre(released(recording_)));
  // A second release of a key that is up already is no event.
  xdotool({"keyup", "space"});
  EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(X11KeysTest, OnlyTheExactCombinationActs) {
  for (const auto& s : {recording_, personas_, close_})
    ASSERT_TRUE(keys_->register_shortcut(s).ok());
  hold("ctrl+alt+space", 50ms);
  EXPECT_THAT(settle(), ElementsAre(pressed(personas_), released(personas_)));
  hold("space", 50ms);
  hold("ctrl+shift+space", 50ms);
  hold("ctrl+Escape", 50ms);
  EXPECT_THAT(settle(), IsEmpty());
  hold("Escape", 50ms);
  EXPECT_THAT(settle(), ElementsAre(pressed(close_), released(close_)));
}

struct LockCase {
  const char* name;
  bool num_lock;
  bool caps_lock;
};

TEST_F(X11KeysTest, ShortcutsActWithNumLockAndCapsLockOn) {
  ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
  ASSERT_TRUE(keys_->register_shortcut(screenshot_).ok());
  const unsigned num = num_lock_mask(probe_.get());
  ASSERT_NE(num, 0u) << "the test display has no NumLock modifier";
  const LockCase cases[] = {
      {"NumLock", true, false}, {"CapsLock", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    if (c.num_lock) xdotool({"key", "Num_Lock"});
    if (c.caps_lock) xdotool({"key", "Caps_Lock"});
    ASSERT_TRUE(locked((c.num_lock ? num : 0) | (c.caps_lock ? LockMask : 0))) << c.name;
    hold("ctrl+space", 100ms);
    hold("ctrl+shift+s", 100ms);
    if (c.num_lock) xdotool({"key", "Num_Lock"});
    if (c.caps_lock) xdotool({"key", "Caps_Lock"});
    ASSERT_FALSE(locked(num) || locked(LockMask)) << c.name;
    EXPECT_THAT(settle(), ElementsAre(pressed(recording_), released(recording_),
                                      pressed(screenshot_), released(screenshot_)))
        << c.name;
  }
}

struct TakenCase {
  const char* name;
  bool num_lock_variant_only;  // else the other program holds the plain combination
};

TEST_F(X11KeysTest, ACombinationHeldByAnotherProgramIsRefusedAndTheOthersStillWork) {
  const TakenCase cases[] = {{"plain combination", false}, {"NumLock variant only", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OtherClient other;
    ASSERT_TRUE(other.display());
    unsigned num = num_lock_mask(other.display());
    ASSERT_THAT(other.grab(screenshot_, {c.num_lock_variant_only ? num : 0u}), IsEmpty());

    ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
    auto refused = keys_->register_shortcut(screenshot_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Global shortcut CONTROL+SHIFT+S is taken by another program");
    ASSERT_TRUE(keys_->register_shortcut(minimize_).ok());

    hold("ctrl+space", 50ms);
    hold("ctrl+shift+s", 50ms);
    hold("ctrl+m", 50ms);
    EXPECT_THAT(settle(), ElementsAre(pressed(recording_), released(recording_), pressed(minimize_),
                                      released(minimize_)));

    // The variants that were granted were given back: a third program gets them all.
    OtherClient third;
    std::vector<unsigned> rest;
    for (unsigned variant : every_lock_variant(third.display())) {
      if (variant != (c.num_lock_variant_only ? num : 0u)) rest.push_back(variant);
    }
    EXPECT_THAT(third.grab(screenshot_, rest), IsEmpty());

    for (const auto& s : {recording_, minimize_}) ASSERT_TRUE(keys_->unregister_shortcut(s).ok());
  }
  // Once the other programs let go, the combination can be had; unregistering the refused one
  // in between was no error.
  ASSERT_TRUE(keys_->unregister_shortcut(screenshot_).ok());
  ASSERT_TRUE(keys_->register_shortcut(screenshot_).ok());
  hold("ctrl+shift+s", 50ms);
  EXPECT_THAT(settle(), ElementsAre(pressed(screenshot_), released(screenshot_)));
}

TEST_F(X11KeysTest, UnregisteringReleasesEveryVariantAndRegistrationsAreASet) {
  ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
  ASSERT_TRUE(keys_->register_shortcut(recording_).ok());
  {
    OtherClient other;
    // The layer's handler passed the other connection's error on to this one's.
    EXPECT_THAT(other.grab(recording_, {0}), ElementsAre(BadAccess));
  }
  ASSERT_TRUE(keys_->unregister_shortcut(recording_).ok());
  hold("ctrl+space", 50ms);
  EXPECT_THAT(settle(), IsEmpty());
  OtherClient other;
  EXPECT_THAT(other.grab(recording_, every_lock_variant(other.display())), IsEmpty());
}

TEST_F(X11KeysTest, AKeyTheKeyboardLacksIsRefused) {
  auto refused = keys_->register_shortcut(parse("CONTROL+F24"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Global shortcut CONTROL+F24 has no key on this keyboard");
}

struct HeldCase {
  const char* key;
  KeyModifiers expected;
};

TEST_F(X11KeysTest, HeldModifiersAreReadFromTheKeyboard) {
  const HeldCase cases[] = {
      {"Control_L", {.control = true}},
      {"Control_R", {.control = true}},
      {"Shift_L", {.shift = true}},
      {"Shift_R", {.shift = true}},
      {"Alt_L", {.alt = true}},
      {"Super_L", {.super = true}},
      {"space", {}},
  };
  auto nothing = keys_->held_modifiers();
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_EQ(*nothing, KeyModifiers{});
  for (const auto& c : cases) {
    xdotool({"keydown", c.key});
    auto held = keys_->held_modifiers();
    xdotool({"keyup", c.key});
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_EQ(*held, c.expected) << c.key;
    auto after = keys_->held_modifiers();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(*after, KeyModifiers{}) << "after " << c.key;
  }
}

}  // namespace
}  // namespace dravik::platform
