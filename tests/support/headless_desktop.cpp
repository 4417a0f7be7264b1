/*
 * Starts a complete desktop without a screen for a test: a message bus, a compositor with
 * XWayland, and the desktop portal, all found through environment variables that are put back at
 * the end. start() brings them up in order of need, waits for each to be usable, and leaves a
 * message in failure_ at the first step that fails. press() then sends keys by the compositor's
 * own way of faking input. EntryWindow runs a GTK program beside it and learns its focus and text
 * by rereading the file that program prints to.
 */
#include "support/headless_desktop.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/tools.h"
#include "support/wait.h"

#ifndef DRAVIK_KWIN_FAKE_KEYS
#error "DRAVIK_KWIN_FAKE_KEYS must name the fingers program"
#endif

namespace dravik::testing {
namespace fs = std::filesystem;
namespace {

// The compositor is told to create this socket, clients get the name in WAYLAND_DISPLAY, and
// start() waits for it in XDG_RUNTIME_DIR; the three must agree.
constexpr const char* kWaylandName = "wayland-dravik";
constexpr const char* kPortalFrontend = "/usr/libexec/xdg-desktop-portal";

// A file that has to exist, and the package named in the failure message when it does not.
struct Requirement {
  const char* path;
  const char* package;
};

std::vector<Requirement> requirements(Compositor compositor) {
  std::vector<Requirement> needed{{kPortalFrontend, "xdg-desktop-portal"},
                                  {"/usr/bin/Xwayland", "xwayland"}};
  switch (compositor) {
    case Compositor::KWin:
      needed.push_back({"/usr/bin/kwin_wayland", "kwin-wayland"});
      needed.push_back({"/usr/bin/kbuildsycoca5", "libkf5service-bin"});
      needed.push_back(
          {"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde", "xdg-desktop-portal-kde"});
      // Without it the KDE portal aborts at its start.
      needed.push_back(
          {"/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so", "qtwayland5"});
      break;
    case Compositor::Mutter:
      needed.push_back({"/usr/bin/mutter", "mutter"});
      needed.push_back({"/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome"});
      break;
    case Compositor::GnomeShell:
      needed.push_back({"/usr/bin/gnome-shell", "gnome-shell"});
      needed.push_back({"/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome"});
      break;
  }
  return needed;
}

// Keeps the end of a log, where the reason for a stop usually stands. The cut is by bytes, so the
// first line may be partial.
std::string tail(const fs::path& path, std::size_t bytes = 3000) {
  std::string text = read_file(path);
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// The kernel separates the arguments with zero bytes, so splitting there keeps an argument with
// spaces whole.
std::vector<std::string> command_line(const fs::path& proc) {
  std::string raw = read_file(proc / "cmdline");
  std::vector<std::string> args;
  std::istringstream in(raw);
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

int parent_of(const fs::path& proc) {
  // "pid (comm) state ppid ...": the name may hold spaces, so read after its closing bracket.
  std::string stat = read_file(proc / "stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the bracket and the space after it. "812 (Xwayland) S 790 ..." leaves "S 790 ...", so
  // the state is S and the parent 790. Text without a bracket has already given -1, which matches
  // no process.
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  int parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

// mutter's remote-desktop interface, one session kept for the desktop's life.
struct HeadlessDesktop::MutterFingers {
  // The connection is owned here and released in the destructor. The session is an object path,
  // empty until CreateSession has answered.
  GDBusConnection* bus = nullptr;
  std::string session;

  // Copes with an open() that stopped halfway: no bus means nothing to do, and an empty path means
  // no session to stop. The answer to Stop is ignored, since the desktop is going away.
  ~MutterFingers() {
    if (bus == nullptr) return;
    if (!session.empty()) {
      g_autoptr(GVariant) stopped =
          g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", session.c_str(),
                                      "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr,
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    g_object_unref(bus);
  }

  // Returns an empty string on success and otherwise the method's name with the D-Bus error. When
  // `answer` is given, the caller owns the reply and must unref it; on failure it is left
  // untouched. A floating `parameters` is consumed by the call.
  std::string call(const char* path, const char* interface, const char* method,
                   GVariant* parameters, GVariant** answer = nullptr) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", path,
                                                   interface, method, parameters, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (result == nullptr) {
      std::string message = std::string(method) + ": " + error->message;
      g_error_free(error);
      return message;
    }
    if (answer != nullptr) {
      *answer = result;
    } else {
      g_variant_unref(result);
    }
    return {};
  }

  std::string open(const std::string& address) {
    GError* error = nullptr;
    // Connects by address instead of taking GLib's shared session connection. The message-bus flag
    // makes GLib register with the bus and get a unique name, which calls to other names on it
    // need.
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
      std::string message = std::string("session bus: ") + error->message;
      g_error_free(error);
      return message;
    }
    GVariant* created = nullptr;
    std::string failed = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                              "CreateSession", nullptr, &created);
    if (!failed.empty()) return failed;
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    // The "&" in the format borrows the path from the reply, so it must be copied before the reply
    // is released.
    session = path;
    g_variant_unref(created);
    failed = call(session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
    // The session's virtual keyboard takes a moment to join the seat.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return failed;
  }

  // `code` is a Linux key code such as 42 for the left Shift key. One call is one press or one
  // release, so a tap takes two.
  std::string key(int code, bool down) {
    return call(session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode",
                g_variant_new("(ub)", static_cast<guint32>(code), down));
  }
};

HeadlessDesktop::HeadlessDesktop(Compositor compositor, const fs::path& folder)
    : compositor_(compositor), folder_(folder) {
  start(folder);
}

// Returns at the first failure with failure_ set. What was started by then stays in its member for
// the destructor to stop.
void HeadlessDesktop::start(const fs::path& folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (runtime == nullptr || data_home == nullptr) {
    failure_ = "a headless desktop needs a TempHome around it";
    return;
  }
  // Checked before the environment is touched or a process started, so an absent program is
  // reported by its package and not as a later timeout.
  for (const Requirement& needed : requirements(compositor_)) {
    if (!fs::exists(needed.path)) {
      failure_ = std::string(needed.path) + " is missing: install the Debian package '" +
                 needed.package + "' (or run scripts/setup)";
      return;
    }
  }
  fs::create_directories(folder);
  // XWayland's sockets live there, in a folder every user may write to.
  std::error_code ignored;
  // An error is passed over here because find_xwayland checks for the socket itself and would
  // report its absence.
  fs::create_directories("/tmp/.X11-unix", ignored);
  ::chmod("/tmp/.X11-unix", 01777);

  set_env("XDG_SESSION_TYPE", "wayland");
  set_env("WAYLAND_DISPLAY", kWaylandName);
  // Cleared so that programs started here cannot reach an X server outside this desktop.
  // find_xwayland sets both again once the new display is known.
  set_env("DISPLAY", std::nullopt);
  set_env("XAUTHORITY", std::nullopt);
  // XDG_CURRENT_DESKTOP is what the portal goes by when it chooses a back end, so it must match
  // the compositor.
  switch (compositor_) {
    case Compositor::KWin:
      set_env("XDG_CURRENT_DESKTOP", "KDE");
      set_env("KDE_FULL_SESSION", "true");
      set_env("KDE_SESSION_VERSION", "5");
      set_env("QT_QPA_PLATFORM", "wayland");
      break;
    case Compositor::Mutter:
    case Compositor::GnomeShell:
      set_env("XDG_CURRENT_DESKTOP", "GNOME");
      break;
  }

  // The portal's back ends start on demand with the bus's environment, set just above.
  bus_.emplace(folder / "bus", std::chrono::seconds(10), BusServices::Installed);
  if (bus_->address().empty()) {
    failure_ = bus_->failure();
    return;
  }
  // From here on, child processes, the gdbus and gsettings commands among them, inherit this
  // address and talk to the test's bus.
  set_env("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  if (compositor_ == Compositor::GnomeShell) {
    // GNOME Shell asks logind on the system bus, and stops at its start when that bus is not
    // there; one of our own answers that nobody is there.
    system_bus_.emplace(folder / "system-bus");
    if (system_bus_->address().empty()) {
      failure_ = "the system bus: " + system_bus_->failure();
      return;
    }
    set_env("DBUS_SYSTEM_BUS_ADDRESS", system_bus_->address());
    // Pictures without in-between frames, a new window at a known place (the middle of the
    // screen below the top bar), and no banner over it (one says the session runs as root).
    const std::vector<std::vector<std::string>> settings{
        {"org.gnome.desktop.interface", "enable-animations", "false"},
        {"org.gnome.mutter", "center-new-windows", "true"},
        {"org.gnome.desktop.notifications", "show-banners", "false"}};
    // Done before the shell starts, so that it comes up with these values. The second entry, for
    // example, runs "gsettings set org.gnome.mutter center-new-windows true".
    for (const auto& setting : settings) {
      std::vector<std::string> argv{"gsettings", "set"};
      argv.insert(argv.end(), setting.begin(), setting.end());
      CommandResult set = run_command(argv, std::chrono::seconds(20));
      if (set.exit_code != 0) {
        failure_ = "gsettings set " + setting[0] + " " + setting[1] + ": " + set.err;
        return;
      }
    }
  }

  switch (compositor_) {
    case Compositor::KWin: {
      // KWin offers fake input only to a program whose desktop entry asks for it, and finds
      // entries through the service cache.
      fs::create_directories(fs::path(data_home) / "applications");
      // The stream is a temporary that closes at the end of this statement, so the entry is on
      // disk before the cache is built from it. Its Exec line has to name the very program that
      // press() runs.
      std::ofstream(fs::path(data_home) / "applications" / "dravik-test-fingers.desktop")
          << "[Desktop Entry]\nType=Application\nName=Dravik test fingers\nNoDisplay=true\n"
          << "Exec=" << DRAVIK_KWIN_FAKE_KEYS << "\n"
          << "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
      CommandResult cache =
          run_command({"kbuildsycoca5", "--noincremental"}, std::chrono::seconds(60));
      if (cache.exit_code != 0) {
        failure_ = "kbuildsycoca5 failed: " + cache.err;
        return;
      }
      // The packaged binary carries a file capability that a container's bounding set refuses;
      // a plain copy runs. KWin's platform plug-in wants the name to end in kwin_wayland.
      const fs::path copy = folder / "kwin" / "kwin_wayland";
      fs::create_directories(copy.parent_path());
      // Overwriting lets a folder that was used before be used again.
      fs::copy_file("/usr/bin/kwin_wayland", copy, fs::copy_options::overwrite_existing);
      compositor_process_.emplace(
          std::vector<std::string>{copy.string(), "--virtual", "--xwayland", "--socket",
                                   kWaylandName, "--width", "1280", "--height", "720",
                                   "--no-lockscreen"},
          folder / "compositor.log");
      break;
    }
    case Compositor::Mutter:
    case Compositor::GnomeShell:
      // Both programs take the same options, and the 1280x720 monitor has the size given to KWin
      // above.
      compositor_process_.emplace(
          std::vector<std::string>{compositor_ == Compositor::Mutter ? "mutter" : "gnome-shell",
                                   "--headless", "--wayland", "--wayland-display", kWaylandName,
                                   "--virtual-monitor", "1280x720"},
          folder / "compositor.log");
      break;
  }
  // This tells just that the process was launched. Its readiness shows later, first by the Wayland
  // socket and then by XWayland.
  if (!compositor_process_->started()) {
    failure_ = "the compositor did not start: " + compositor_process_->error();
    return;
  }
  const fs::path socket = fs::path(runtime) / kWaylandName;
  if (!wait_until([&] { return fs::exists(socket); }, std::chrono::seconds(20))) {
    failure_ = "the compositor made no Wayland socket; its output:\n" + logs();
    return;
  }
  if (!find_xwayland(std::chrono::seconds(20))) {
    failure_ = "the compositor started no XWayland; its output:\n" + logs();
    return;
  }

  if (compositor_ != Compositor::KWin) {
    // A headless mutter has no keyboard until the fingers' session gives its seat one, as a
    // person's desktop has from the start. Its socket comes before its names on the bus.
    CommandResult named = run_command(
        {"gdbus", "wait", "--session", "--timeout", "20", "org.gnome.Mutter.RemoteDesktop"},
        std::chrono::seconds(25));
    // Kept in its member even if open() fails, so that the destructor cleans up a half-made
    // session. The wait for the name gives up after 20 s, before the 25 s limit on the command, so
    // its own error text can reach failure_.
    mutter_fingers_ = std::make_unique<MutterFingers>();
    std::string failed = named.exit_code == 0 ? mutter_fingers_->open(bus_->address())
                                              : "its name did not come: " + named.err;
    if (!failed.empty()) {
      failure_ = "mutter's remote desktop: " + failed;
      return;
    }
  }
  if (compositor_ == Compositor::GnomeShell) {
    if (std::string failed = leave_startup_overview(); !failed.empty()) {
      failure_ = "GNOME Shell's overview: " + failed + "\n" + logs();
      return;
    }
  }
  // Comes last because its back ends need a running compositor to connect to. --replace takes the
  // name over if the bus has already started a portal on demand.
  portal_.emplace(std::vector<std::string>{kPortalFrontend, "--replace"}, folder / "portal.log");
  CommandResult named = run_command(
      {"gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.portal.Desktop"},
      std::chrono::seconds(25));
  // If failure_ is still empty after this, all the steps came through.
  if (named.exit_code != 0) failure_ = "the desktop portal did not start; logs:\n" + logs();
}

// The compositor picks the X display number itself, so it is read from the command line of the
// Xwayland process that is its child. On success DISPLAY and XAUTHORITY are set for the programs
// started afterwards.
bool HeadlessDesktop::find_xwayland(std::chrono::milliseconds timeout) {
  const int compositor = compositor_process_->pid();
  return wait_until(
      [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
          if (read_file(entry.path() / "comm") != "Xwayland\n") continue;
          // Passes over the XWayland of another desktop on the same machine, such as that of a
          // test running alongside.
          if (parent_of(entry.path()) != compositor) continue;
          std::vector<std::string> args = command_line(entry.path());
          std::string display;
          std::optional<std::string> authority;
          // From "Xwayland :1 -auth /run/x" this takes ":1" as the display and "/run/x" as the
          // authority file.
          for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i].starts_with(":")) display = args[i];
            if (args[i] == "-auth" && i + 1 < args.size()) authority = args[i + 1];
          }
          // The process can be seen before it is reachable. For ":1" the socket is
          // /tmp/.X11-unix/X1; until it exists, false makes wait_until look again.
          if (display.empty() || !fs::exists("/tmp/.X11-unix/X" + display.substr(1))) return false;
          x_display_ = display;
          set_env("DISPLAY", display);
          // Without an -auth argument this is empty, and XAUTHORITY stays unset.
          set_env("XAUTHORITY", authority);
          return true;
        }
        return false;
      },
      timeout);
}

// Returns an empty string once the overview is closed, and otherwise what went wrong.
std::string HeadlessDesktop::leave_startup_overview() {
  // GNOME Shell opens its overview once it has started, over every window; a person leaves it
  // with a key, we through the shell's property.
  auto overview_is = [](const char* state) {
    // gdbus prints the value as "(<true>,)" or "(<false>,)", so a search for the word is enough. A
    // call that fails matches neither state, which keeps the wait going while the shell is not yet
    // on the bus.
    CommandResult got =
        run_command({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                     "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get",
                     "org.gnome.Shell", "OverviewActive"});
    return got.exit_code == 0 && got.out.find(state) != std::string::npos;
  };
  // Waits for the opening first, because an overview closed too early could still open afterwards
  // and cover the windows.
  if (!wait_until([&] { return overview_is("true"); }, std::chrono::seconds(20))) {
    return "it did not open after the start";
  }
  CommandResult set =
      run_command({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                   "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Set",
                   "org.gnome.Shell", "OverviewActive", "<false>"});
  if (set.exit_code != 0) return "closing it: " + set.err;
  // The reply to Set does not prove that the overview has gone, so the property is read until it
  // says so.
  if (!wait_until([&] { return overview_is("false"); }, std::chrono::seconds(10))) {
    return "it stayed open";
  }
  return {};
}

// Clients end before what they depend on: the fingers' session needs the bus and the compositor,
// and the portal needs both too. The checks let a desktop that failed partway be destroyed. The
// environment comes back last, after the processes have been stopped.
HeadlessDesktop::~HeadlessDesktop() {
  mutter_fingers_.reset();
  if (portal_) portal_->stop();
  if (compositor_process_) compositor_process_->stop();
  // The services the bus started are in its process group and end with it.
  if (bus_) bus_->stop();
  if (system_bus_) system_bus_->stop();
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

// Changes this process's environment, which later children inherit; no value means unset. Just the
// first change of a name saves the old value: DISPLAY is cleared and later set to, say, ":1", and
// the destructor must still restore what was there before both.
void HeadlessDesktop::set_env(const std::string& name, const std::optional<std::string>& value) {
  bool saved = false;
  for (const auto& entry : saved_) saved = saved || entry.first == name;
  if (!saved) {
    const char* old = std::getenv(name.c_str());
    // Copied at once, since changing the variable may invalidate the pointer from getenv. An unset
    // variable is saved as nullopt so that it is unset again, not left empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// Steps read "42:d" for down, "42:u" for up and "sleep:200" for a pause in milliseconds. Returns
// an empty string, or the first failure, after which no further steps are sent. It needs a desktop
// that started without failure.
std::string HeadlessDesktop::press(const std::vector<std::string>& steps) {
  switch (compositor_) {
    case Compositor::KWin: {
      // KWin's helper gets the whole list in one run and handles the pauses itself.
      std::vector<std::string> argv{DRAVIK_KWIN_FAKE_KEYS};
      argv.insert(argv.end(), steps.begin(), steps.end());
      CommandResult pressed = run_command(argv, std::chrono::seconds(30));
      return pressed.exit_code == 0 ? std::string() : "kwin_fake_keys: " + pressed.err;
    }
    case Compositor::Mutter:
    case Compositor::GnomeShell:
      for (const std::string& step : steps) {
        if (step.starts_with("sleep:")) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.substr(6))));
          continue;
        }
        bool down = step.ends_with(":d");
        // std::stoi stops at the colon, so "42:d" gives key 42, with the direction taken from the
        // ending.
        if (std::string failed = mutter_fingers_->key(std::stoi(step), down); !failed.empty()) {
          return failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return {};
  }
  return {};
}

// Taps Shift, which types nothing into the entry, until the window reports the focus or 10 s have
// passed. The 200 ms give the FOCUS-IN line time to reach the output file. The result of press()
// is not used, as the focus itself is the test.
bool HeadlessDesktop::focus(EntryWindow& window) {
  return wait_until(
      [&] {
        if (window.focused()) return true;
        press({"42:d", "42:u"});  // KEY_LEFTSHIFT
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return window.focused();
      },
      std::chrono::seconds(10));
}

std::string HeadlessDesktop::logs() const {
  return "--- compositor\n" + tail(folder_ / "compositor.log") + "\n--- portal\n" +
         tail(folder_ / "portal.log") + "\n--- bus and the services it started\n" +
         tail(folder_ / "bus" / "bus.out");
}

namespace {

// Creates the folder while output_file_ is being initialised, so that it exists when the process
// starts writing there.
fs::path entry_output(const fs::path& folder) {
  fs::create_directories(folder);
  return folder / "entry.out";
}

}  // namespace

// The last TEXT line wins: "TEXT a" followed by "TEXT ab" gives "ab". An emptied entry and one
// that has not changed yet both give an empty string.
std::string EntryWindow::last_text(const std::string& output) {
  std::string text;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("TEXT ")) text = line.substr(5);
  }
  return text;
}

// process_ is given output_file_, so that member must be initialised first. Going through env sets
// GDK_BACKEND for this child alone.
EntryWindow::EntryWindow(Backend backend, const fs::path& folder)
    : output_file_(entry_output(folder)),
      process_({"env", backend == Backend::Wayland ? "GDK_BACKEND=wayland" : "GDK_BACKEND=x11",
                DRAVIK_GTK_ENTRY_WINDOW, "dravik-test-entry"},
               output_file_) {}

bool EntryWindow::ready(std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        std::string said = output();
        return said.find("READY") != std::string::npos;
      },
      timeout);
}

// Waits for an exact match, then returns whatever the entry holds, so after a timeout the caller
// can show the text that did arrive.
std::string EntryWindow::wait_for_text(const std::string& expected,
                                       std::chrono::milliseconds timeout) {
  wait_until([&] { return last_text(output()) == expected; }, timeout);
  return last_text(output());
}

// Focused means that the last FOCUS-IN comes after the last FOCUS-OUT, or that there has been no
// FOCUS-OUT. Output with no FOCUS-IN at all counts as unfocused.
bool says_focused(const std::string& output) {
  std::size_t in = output.rfind("FOCUS-IN");
  return in != std::string::npos &&
         (output.rfind("FOCUS-OUT") == std::string::npos || output.rfind("FOCUS-OUT") < in);
}

bool EntryWindow::focused() const { return says_focused(output()); }

// Rereads the whole file at each call, which is how the polling methods above see new lines.
std::string EntryWindow::output() const { return read_file(output_file_); }

}  // namespace dravik::testing
