#pragma once

// A Wayland desktop of the test's own: KWin, mutter or GNOME Shell run headless with XWayland, on
// a private session bus that can start the desktop portal and its back end, as a person's session
// does.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/session_bus.h"

namespace dravik::testing {

// GnomeShell is mutter with GNOME's own shell (its top bar, its screenshot service), as a person's
// GNOME session runs it; Mutter is the bare compositor.
enum class Compositor { KWin, Mutter, GnomeShell };

// Uses the runtime folder and home of the TempHome that must live around it, and sets for the
// process while it lives: WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (its XWayland),
// DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE and the desktop's own
// variables (GNOME Shell's: DBUS_SYSTEM_BUS_ADDRESS, a private bus too). The destructor stops
// everything it started and restores the variables.
class HeadlessDesktop {
 public:
  // Starts the bus, the compositor (waiting for its socket and XWayland) and the portal
  // frontend (waiting for its name); failure() says which step did not come, naming the
  // Debian package when a program is missing.
  HeadlessDesktop(Compositor compositor, const std::filesystem::path& folder);
  ~HeadlessDesktop();
  HeadlessDesktop(const HeadlessDesktop&) = delete;
  HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

  Compositor compositor() const { return compositor_; }
  const std::string& failure() const { return failure_; }
  bool ready() const { return failure_.empty(); }
  const std::string& x_display() const { return x_display_; }

  // The test's fingers: the compositor's own input facility (KWin's fake input, mutter's
  // remote-desktop interface, also GNOME Shell's) presses and releases keys as a keyboard would.
  // Steps are
  // "<evdev code>:d" (down), "<evdev code>:u" (up) and "sleep:<ms>"; the answer is empty on
  // success, else why the keys could not be sent.
  std::string press(const std::vector<std::string>& steps);

  // Whether `window` has the keyboard focus, within 10 s. A headless mutter hands the focus to
  // a new window only with the first key after it appeared, which that key then loses: this
  // taps Shift until the window has it.
  bool focus(class EntryWindow& window);

  // The compositor's and the portals' output, for a failing test's message.
  std::string logs() const;

  struct MutterFingers;

 private:
  void start(const std::filesystem::path& folder);
  void set_env(const std::string& name, const std::optional<std::string>& value);
  bool find_xwayland(std::chrono::milliseconds timeout);
  std::string leave_startup_overview();

  Compositor compositor_;
  std::filesystem::path folder_;
  std::string failure_;
  std::string x_display_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<SessionBus> bus_;
  std::optional<SessionBus> system_bus_;
  std::optional<BackgroundProcess> compositor_process_;
  std::optional<BackgroundProcess> portal_;
  std::unique_ptr<MutterFingers> mutter_fingers_;
};

// Whether a test window's lines ("FOCUS-IN", "FOCUS-OUT") say it has the keyboard focus now.
bool says_focused(const std::string& output);

// The GTK entry window of the tests (gtk_entry_window) on the current display, a native Wayland
// client or an XWayland one, its output kept in a file of `folder`.
class EntryWindow {
 public:
  enum class Backend { Wayland, X11 };
  EntryWindow(Backend backend, const std::filesystem::path& folder);

  // Whether the window was shown, within `timeout`.
  bool ready(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool focused() const;
  // The entry's text once it is `expected`, or its last text when the time is up.
  std::string wait_for_text(const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the window said.
  std::string output() const;
  // The entry's text as the window last reported it in `output`.
  static std::string last_text(const std::string& output);

 private:
  std::filesystem::path output_file_;
  BackgroundProcess process_;
};

}  // namespace dravik::testing
