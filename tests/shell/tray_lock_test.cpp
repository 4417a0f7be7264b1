// The tray's check-mark rewrite against Quit, in the order that once froze the
// exit: the tray's Quit handler runs on the main loop while the listener,
// after a language change, waits for that loop to rewrite the marks. The
// order is forced in-process: a piece of main-loop work starts the change,
// waits until the listener's rewrite is queued on the loop, and only then
// chooses Quit. A rewrite that waited while holding the lock Quit takes would
// stall the loop until its wait ran out.
//
// The scenario runs in a child process, since Quit kills every descendant of
// the process it runs in and the display and the session bus are this
// process's children.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/shell_gtk.h"
#include "records/events.h"
#include "shell/app_listener.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/xvfb.h"

namespace dravik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The real shell as the listeners see it: every call goes through to it, and
// each ask is counted when it starts and when its answer comes back.
class CountingShell final : public platform::Shell {
 public:
  explicit CountingShell(platform::Shell& inner) : inner_(inner) {}

  struct Asks {
    int started = 0;
    std::vector<std::string> answers;  // "" for an answer that came, else the failure
  };

  Asks asks() {
    std::lock_guard lock(mutex_);
    return asks_;
  }
  // Waits until more than `count` asks have started.
  bool wait_for_ask_started(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return asks_.started > count; });
  }

  Status ask(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      ++asks_.started;
    }
    changed_.notify_all();
    Status answered = inner_.ask(std::move(work));
    {
      std::lock_guard lock(mutex_);
      asks_.answers.push_back(answered.ok() ? std::string() : answered.error());
    }
    changed_.notify_all();
    return answered;
  }

  void dispatch(std::function<void()> work) override { inner_.dispatch(std::move(work)); }
  bool is_main_thread() const override { return inner_.is_main_thread(); }
  Status create_window(const platform::WindowOptions& options) override {
    return inner_.create_window(options);
  }
  bool window_exists(const std::string& label) override { return inner_.window_exists(label); }
  std::vector<std::string> window_labels() override { return inner_.window_labels(); }
  void show(const std::string& label) override { inner_.show(label); }
  void hide(const std::string& label) override { inner_.hide(label); }
  void set_focus(const std::string& label) override { inner_.set_focus(label); }
  void minimize(const std::string& label) override { inner_.minimize(label); }
  void unminimize(const std::string& label) override { inner_.unminimize(label); }
  void close(const std::string& label) override { inner_.close(label); }
  void center(const std::string& label) override { inner_.center(label); }
  void set_size(const std::string& label, platform::LogicalSize size) override {
    inner_.set_size(label, size);
  }
  void set_min_size(const std::string& label, platform::LogicalSize size) override {
    inner_.set_min_size(label, size);
  }
  void set_position(const std::string& label, platform::PhysicalPosition position) override {
    inner_.set_position(label, position);
  }
  void set_resizable(const std::string& label, bool resizable) override {
    inner_.set_resizable(label, resizable);
  }
  void evaluate_script(const std::string& label, std::string script) override {
    inner_.evaluate_script(label, std::move(script));
  }
  Result<platform::PhysicalPosition> inner_position(const std::string& label) override {
    return inner_.inner_position(label);
  }
  Result<platform::PhysicalSize> inner_size(const std::string& label) override {
    return inner_.inner_size(label);
  }
  Result<bool> is_minimized(const std::string& label) override {
    return inner_.is_minimized(label);
  }
  Result<bool> is_visible(const std::string& label) override { return inner_.is_visible(label); }
  Result<std::vector<platform::MonitorInfo>> available_monitors() override {
    return inner_.available_monitors();
  }
  void add_window_event_handler(const std::string& label,
                                platform::WindowEventHandler handler) override {
    inner_.add_window_event_handler(label, std::move(handler));
  }
  void add_close_request_handler(const std::string& label,
                                 platform::CloseRequestHandler handler) override {
    inner_.add_close_request_handler(label, std::move(handler));
  }

 private:
  platform::Shell& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Asks asks_;
};

// Turns the main loop on this (the main) thread until `done` or the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    // Non-blocking, so the deadline holds when nothing happens.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Runs `work` on a thread of its own while the main loop keeps turning here,
// so the tray can answer what `work` asks it over the bus.
CommandResult off_the_loop(const std::function<CommandResult()>& work) {
  std::atomic<bool> done = false;
  CommandResult result;
  std::thread worker([&] {
    result = work();
    done = true;
  });
  pump_until([&] { return done.load(); }, std::chrono::seconds(30));
  worker.join();
  return result;
}

// The labels whose toggle-state is 1 in a dbusmenu GetLayout answer.
std::set<std::string> marked_labels(const std::string& layout) {
  std::set<std::string> marked;
  static const std::regex item(R"(\((\d+), \{([^{}]*)\})");
  static const std::regex label(R"('label': <'([^']*)'>)");
  static const std::regex toggle(R"('toggle-state': <(?:int32 )?(-?\d+)>)");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), item);
       it != std::sregex_iterator(); ++it) {
    std::string properties = (*it)[2];
    std::smatch found;
    std::smatch state;
    if (std::regex_search(properties, found, label) &&
        std::regex_search(properties, state, toggle) && state[1] == "1") {
      marked.insert(found[1]);
    }
  }
  return marked;
}

constexpr const char* kChosenLanguage = "German";
constexpr Language kChosenValue = Language::German;

// The child's side: the real shell, state, event processor and tray, the
// forced order, then what the tray shows. Every finding goes into the report;
// a step that cannot go on ends it with "failure".
nlohmann::json run_scenario(const std::string& bus_address) {
  nlohmann::json report = nlohmann::json::object();
  Result<std::unique_ptr<platform::GtkShell>> created =
      platform::GtkShell::create({.assets = platform::asset_table_provider(platform::AssetTable{}),
                                  .answer_timeout = std::chrono::seconds(5)});
  if (!created.ok()) return {{"failure", created.error()}};
  platform::GtkShell& shell = **created;
  CountingShell app(shell);

  set_state_app_handle(shell);
  if (Status loaded = load_app_state(); !loaded.ok()) return {{"failure", loaded.error()}};
  start_event_processor(app);

  struct QuitSeen {
    bool ran = false;
    std::size_t answers_by_then = 0;
  };
  QuitSeen quit_seen;
  Status started = start_tray(app, {.icon_file = DRAVIK_TRAY_ICON, .quit = [&] {
                                      quit_seen.ran = true;
                                      quit_seen.answers_by_then = app.asks().answers.size();
                                    }});
  if (!started.ok()) return {{"failure", started.error()}};

  // The item and its menu are on the bus once the indicator has its
  // connection, which is this process's session connection. No tray host is
  // asked to list it: the indicator misses a host that comes before its own
  // lookup of the bus is done (it then never registers), a race of its own.
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (own == nullptr) return {{"failure", "no session bus connection"}};
  const std::string bus_name = g_dbus_connection_get_unique_name(own);
  g_object_unref(own);
  auto gdbus = [&](std::vector<std::string> call) {
    std::vector<std::string> argv = {"gdbus", "call", "--address", bus_address, "--dest", bus_name};
    argv.insert(argv.end(), call.begin(), call.end());
    return off_the_loop([argv] { return run_command(argv); });
  };
  CommandResult menu;
  std::smatch path;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  do {
    menu = gdbus({"--object-path", "/org/ayatana/NotificationItem/tray", "--method",
                  "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
  } while ((menu.exit_code != 0 ||
            !std::regex_search(menu.out, path, std::regex("objectpath '([^']+)'"))) &&
           Clock::now() < deadline);
  if (path.empty()) return {{"failure", "the tray item is not on the bus: " + menu.out + menu.err}};
  std::string menu_path = path[1];
  auto marks = [&]() -> nlohmann::json {
    CommandResult layout = gdbus({"--object-path", menu_path, "--method",
                                  "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    if (layout.exit_code != 0) return "GetLayout failed: " + layout.err;
    return marked_labels(layout.out);
  };
  report["marked_before"] = marks();

  // What the start left queued is drained first, so that the loop's queue
  // holds nothing but the rewrite once the listener has posted it.
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  int asks_before = app.asks().started;
  bool work_done = false;
  app.dispatch([&] {
    Status sent = send_event(events::ActionChangeTranscriptionLanguage{kChosenValue});
    if (!sent.ok()) report["send"] = sent.error();
    // The listener takes the change and asks the loop for the rewrite; this
    // work keeps the loop until that ask is queued on it.
    report["rewrite_asked"] = app.wait_for_ask_started(asks_before, std::chrono::seconds(20));
    auto deadline = Clock::now() + std::chrono::seconds(20);
    bool queued = false;
    while (!(queued = g_main_context_pending(nullptr)) && Clock::now() < deadline) g_usleep(1000);
    report["rewrite_queued"] = queued;
    handle_tray_menu_event(app, "quit");
    work_done = true;
  });
  bool answered = pump_until(
      [&] {
        return work_done && app.asks().answers.size() > static_cast<std::size_t>(asks_before);
      },
      std::chrono::seconds(60));
  report["both_finished"] = answered;
  report["quit_ran"] = quit_seen.ran;
  report["rewrite_answered_before_quit"] =
      quit_seen.answers_by_then > static_cast<std::size_t>(asks_before);
  std::vector<std::string> answers = app.asks().answers;
  if (answers.size() > static_cast<std::size_t>(asks_before))
    report["rewrite_answer"] = answers[asks_before];
  report["language"] = get_state().language == kChosenValue ? kChosenLanguage : "another";
  report["marked_after"] = marks();
  return report;
}

class TrayLockTest : public ::testing::Test {};

TEST_F(TrayLockTest, QuitOnTheLoopWhileTheRewriteWaitsForItEndsBothAndMarksTheChoice) {
  if (!require_tool("dbus-daemon", "dbus") || !require_tool("gdbus", "libglib2.0-bin")) return;
  if (XvfbServer::shared().display().empty()) return;
  TempHome home;
  SessionBus bus(home.root() / "bus");
  ASSERT_FALSE(bus.address().empty()) << bus.failure();

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    nlohmann::json report;
    try {
      report = run_scenario(bus.address());
    } catch (const std::exception& error) {
      report = {{"failure", std::string("exception: ") + error.what()}};
    }
    std::string text = report.dump();
    for (std::size_t written = 0; written < text.size();) {
      ssize_t n = ::write(pipe_fds[1], text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);

  // The child's own deadlines add up to well under this; past it, it froze.
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(150);
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    pollfd readable{pipe_fds[0], POLLIN, 0};
    if (::poll(&readable, 1, 1000) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(pipe_fds[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(ended) << "the scenario froze";
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario ended by signal " << WTERMSIG(status);

  nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(report.is_object()) << text;
  ASSERT_FALSE(report.contains("failure")) << report["failure"];
  EXPECT_FALSE(report.contains("send")) << report["send"];
  ASSERT_TRUE(report["marked_before"].is_array()) << report["marked_before"];
  EXPECT_EQ(report["marked_before"].size(), 1u) << report["marked_before"];
  EXPECT_NE(report["marked_before"].dump(), nlohmann::json::array({kChosenLanguage}).dump())
      << "the choice must change the marks";
  EXPECT_TRUE(report.value("rewrite_asked", false))
      << "the language change never asked the loop for the rewrite";
  EXPECT_TRUE(report.value("rewrite_queued", false))
      << "the rewrite never reached the loop's queue";
  EXPECT_TRUE(report.value("both_finished", false)) << text;
  EXPECT_TRUE(report.value("quit_ran", false));
  // The rewrite is queued behind Quit's work: a rewrite answered first had
  // stalled Quit until its wait gave up.
  EXPECT_FALSE(report.value("rewrite_answered_before_quit", true)) << "Quit waited for the rewrite";
  EXPECT_EQ(report.value("rewrite_answer", std::string("none")), "")
      << "the rewrite's wait for the main loop failed";
  EXPECT_EQ(report["language"], kChosenLanguage);
  EXPECT_EQ(report["marked_after"].dump(), nlohmann::json::array({kChosenLanguage}).dump());
}

}  // namespace
}  // namespace dravik::testing
