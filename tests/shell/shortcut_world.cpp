/*
 * Runs the application's shortcut handling on a virtual X display, started once and shared by all
 * tests of the process. Keys sent with xdotool reach the X11 grab layer, whose callback calls the
 * handler; the events it posts go through the processor to the listeners, where a recorder keeps
 * their names. To know when everything has arrived, settle() taps F12, whose release posts a
 * marker event behind the others, and then takes the names. Waiting runs GLib's main context, so
 * that work dispatched to the shell goes on. At the end the processor stops before the keys are
 * closed.
 */
#include "shortcut_world.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>

#include "platform/gtk/webview_assets.h"
#include "platform/x11/x11_keys.h"
#include "shell/shortcuts_listener.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above; below, our status
// type is therefore spelled Result<Ok>.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace dravik::testing {
namespace {

// Delivered events, written by the recorder listener on the processor's thread.
struct Delivered {
  // Guards both fields below: the processor's thread writes them while the test's thread reads and
  // empties them.
  std::mutex mutex;
  std::vector<std::string> names;
  // Only ever counts up, so a waiter compares it with the value it read earlier.
  int markers = 0;
};

Delivered& delivered() {
  static Delivered d;
  return d;
}

// Goes through the processor after everything the handler posted; no listener of the test
// world acts on it.
bool is_marker(const Event& event) {
  return std::holds_alternative<events::ActionCheckForUpdates>(event);
}

const platform::Shortcut kMarkerKey = *platform::parse_accelerator("F12");

// Plays the part of the conversation: ActionRecording turns idle into listening and anything else
// into idle, so that the handler finds a listening state when a hold is released.
Result<Ok> stand_in_conversation(const Event& event, AppHandle&, ShortcutWorld& world) {
  if (std::holds_alternative<events::ActionResetRecordingShortcutTimer>(event)) {
    // Sleeping here holds up the processor's thread itself, so events behind the reset wait as
    // well.
    if (int ms = world.slow_timer_reset_ms.load(); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
  if (std::holds_alternative<events::ActionRecording>(event)) {
    update_state([](AppStateContext& state) {
      auto& now = state.conversation_context.state;
      now = now == ConversationState::Idle ? ConversationState::Listening : ConversationState::Idle;
    });
  }
  return Ok{};
}

Result<Ok> record_event(const Event& event, AppHandle&) {
  std::lock_guard lock(delivered().mutex);
  if (is_marker(event)) {
    ++delivered().markers;
  } else {
    delivered().names.emplace_back(event_name(event));
  }
  return Ok{};
}

}  // namespace

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = run_command(args);
  EXPECT_EQ(result.exit_code, 0) << ::testing::PrintToString(args) << ": " << result.err;
}

namespace {
ShortcutWorld* g_world = nullptr;  // set once the world started

// Runs after the last test: the keys stop as at the app's exit, before the process ends.
class CloseKeysAtEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    // The processor first, as at the app's exit: no listener may use the keys after.
    stop_event_processor();
    stop_state_workers();
    if (g_world != nullptr) g_world->close_keys();
  }
};
// Registered during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it.
[[maybe_unused]] const auto* const kCloseKeysAtEnd =
    ::testing::AddGlobalTestEnvironment(new CloseKeysAtEnd);
}  // namespace

ShortcutWorld* ShortcutWorld::get() {
  // The state saves itself to the data folder: keep that out of the real home.
  static TempHome home;
  // The start is tried once. After a failure each later call adds a test failure and returns null,
  // as g_world is set only on success.
  static const bool started = [] {
    // Lives as long as the process, as in the application; listeners may hold it even when
    // it did not start.
    auto* w = new ShortcutWorld();
    if (!w->start()) return false;
    g_world = w;
    return true;
  }();
  if (!started) ADD_FAILURE() << "the shortcut test world did not start (see above)";
  return g_world;
}

void ShortcutWorld::close_keys() {
  // Nothing posts events any more; the keybind processor's pointer is not used again.
  stop_persona_watchers(*handler_);
  // The callback given to the keys holds the handler and the handler holds the keys. Dropping this
  // reference breaks the circle, so that the reset below can free them.
  handler_->keys.reset();
  keys_.reset();
}

bool ShortcutWorld::start() {
  if (XvfbServer::shared().display().empty()) return false;
  if (!require_tool("xdotool", "xdotool")) return false;
  {
    // A short repeat delay, so that long holds are full of auto-repeats.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      ADD_FAILURE() << "cannot open the test display";
      return false;
    }
    // The first repeat comes after 300 ms and then one every 30 ms, so a key held for 600 ms
    // repeats about ten times.
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 300, 30);
    XSync(display, False);
    XCloseDisplay(display);
  }
  auto shell = platform::GtkShell::create({platform::asset_table_provider(platform::AssetTable{})});
  if (!shell) {
    ADD_FAILURE() << shell.error();
    return false;
  }
  shell_ = std::move(*shell);
  set_state_app_handle(*shell_);

  handler_ = std::make_shared<GlobalShortcutHandler>();
  auto keys = platform::X11GlobalKeys::create({
      .display = "",
      .on_shortcut =
          [handler = handler_](const platform::Shortcut& shortcut, platform::ShortcutState state,
                               platform::KeyTime time) {
            // The marker key is handled here and never reaches the handler, so F12 cannot serve as
            // a shortcut in tests that press real keys.
            if (shortcut == kMarkerKey) {
              if (state == platform::ShortcutState::Released) {
                (void)send_event(events::ActionCheckForUpdates{});
              }
              return;
            }
            handle_global_shortcut(*handler, shortcut, state, time);
          },
      .dispatch =
          [shell = shell_.get()](std::function<void()> work) { shell->dispatch(std::move(work)); },
  });
  if (!keys) {
    ADD_FAILURE() << keys.error();
    return false;
  }
  keys_ = std::move(*keys);
  handler_->keys = keys_;
  if (Result<Ok> marker = keys_->register_shortcut(kMarkerKey); !marker) {
    ADD_FAILURE() << marker.error();
    return false;
  }

  update_state([](AppStateContext& state) {
    state.shortcuts = build_default_shortcuts();
    state.conversation_context.state = ConversationState::Idle;
  });
  start_event_processor(*shell_);
  add_listener("conversation", [this](const Event& event, AppHandle& app) {
    return stand_in_conversation(event, app, *this);
  });
  if (Result<Ok> started = start_global_shortcuts(*shell_, *keys_); !started) {
    ADD_FAILURE() << started.error();
    return false;
  }
  add_listener("test_recorder", record_event);
  return true;
}

// The condition is checked before the time limit, so one that already holds succeeds whatever the
// limit. The iteration does not block; a 1 ms sleep keeps the loop from spinning when nothing is
// pending.
bool ShortcutWorld::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// The limit is twice the duration so that the condition ends the wait: 300 ms is over long before
// the limit of 600 ms.
void ShortcutWorld::pump_for(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration * 2);
}

// The actions block while xdotool runs, so they get their own thread and the main loop keeps
// running here. The join comes even after a timeout, because the thread uses this function's
// locals by reference.
void ShortcutWorld::act(const std::function<void()>& keys) {
  std::atomic<bool> finished{false};
  std::thread actor([&] {
    keys();
    finished = true;
  });
  bool done = pump_until([&] { return finished.load(); }, std::chrono::seconds(30));
  actor.join();
  EXPECT_TRUE(done) << "the key actions did not finish";
}

std::vector<std::string> ShortcutWorld::settle() {
  // Read before F12 is sent: with 4 markers counted so far, only a fifth ends the wait, not one
  // from an earlier call.
  int before;
  {
    std::lock_guard lock(delivered().mutex);
    before = delivered().markers;
  }
  act([] { xdotool({"key", "F12"}); });
  bool marked = pump_until([&] {
    std::lock_guard lock(delivered().mutex);
    return delivered().markers > before;
  });
  EXPECT_TRUE(marked) << "the marker did not come through";
  std::lock_guard lock(delivered().mutex);
  return std::exchange(delivered().names, {});
}

// Returns a copy and leaves the record as it is. After the time limit it returns whatever has
// arrived, so the caller has to check the names.
std::vector<std::string> ShortcutWorld::wait_for_events(std::size_t count,
                                                        std::chrono::milliseconds limit) {
  pump_until(
      [&] {
        std::lock_guard lock(delivered().mutex);
        return delivered().names.size() >= count;
      },
      limit);
  std::lock_guard lock(delivered().mutex);
  return delivered().names;
}

void ShortcutWorld::forget_events() {
  std::lock_guard lock(delivered().mutex);
  delivered().names.clear();
}

OtherClientGrab::OtherClientGrab(const platform::Shortcut& shortcut) {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  if (d == nullptr) return;
  KeyCode keycode = XKeysymToKeycode(d, shortcut.keysym);
  unsigned mask = (shortcut.modifiers.control ? ControlMask : 0) |
                  (shortcut.modifiers.shift ? ShiftMask : 0) |
                  (shortcut.modifiers.alt ? XkbKeysymToModifiers(d, XK_Alt_L) : 0);
  unsigned num = XkbKeysymToModifiers(d, XK_Num_Lock);
  // X matches a grab's modifiers exactly, lock keys included, so the combination is grabbed four
  // times: plain, with Caps Lock, with Num Lock and with both.
  for (unsigned variant : {0u, unsigned{LockMask}, num, num | LockMask}) {
    XGrabKey(d, keycode, mask | variant, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  }
  // Waits until the server has handled the grabs, so that they are in force once the constructor
  // returns.
  XSync(d, False);
  granted_ = keycode != 0;
}

OtherClientGrab::~OtherClientGrab() {
  // Closing the connection makes the server release its grabs.
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace dravik::testing
