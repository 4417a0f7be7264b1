// The tray as a desktop's tray host sees it: on a private session bus with a
// StatusNotifierWatcher of the test's own, the real application's menu is read
// over com.canonical.dbusmenu, a language is chosen and then Quit.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "app/sni_watcher.h"
#include "app/window_driver.h"
#include "support/session_bus.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

struct MenuEntry {
  int id = 0;
  std::optional<int> toggle_state;
};

// Label -> entry, from GetLayout's text (nested items are listed in the same text).
std::map<std::string, MenuEntry> parse_layout(const std::string& text) {
  std::map<std::string, MenuEntry> entries;
  static const std::regex item(R"(\((\d+), \{([^{}]*)\})");
  static const std::regex label(R"('label': <'([^']*)'>)");
  static const std::regex toggle(R"('toggle-state': <(?:int32 )?(-?\d+)>)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator();
       ++it) {
    std::string properties = (*it)[2];
    std::smatch found;
    if (!std::regex_search(properties, found, label)) continue;
    MenuEntry entry{std::stoi((*it)[1])};
    std::smatch state;
    if (std::regex_search(properties, state, toggle)) entry.toggle_state = std::stoi(state[1]);
    entries[found[1]] = entry;
  }
  return entries;
}

class TrayOverDBusTest : public AppRunTest {
 protected:
  // The application ends before the bus, and both before the home goes.
  void TearDown() override {
    app_.reset();
    watcher_.reset();
    bus_.reset();
    AppRunTest::TearDown();
  }

  CommandResult gdbus(const std::vector<std::string>& call) {
    std::vector<std::string> argv = {"gdbus",  "call",   "--address",
                                     address_, "--dest", item_.bus_name};
    argv.insert(argv.end(), call.begin(), call.end());
    return run_command(argv);
  }

  std::map<std::string, MenuEntry> layout() {
    CommandResult result = gdbus({"--object-path", menu_path_, "--method",
                                  "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return parse_layout(result.out);
  }

  void click(int id) {
    CommandResult result =
        gdbus({"--object-path", menu_path_, "--method", "com.canonical.dbusmenu.Event",
               std::to_string(id), "clicked", "<0>", "0"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }

  // A private session bus with the test's own watcher, then the application
  // with its tray item registered there; false (with a failure) when one is missing.
  bool start_bus_and_app() {
    if (!require_tool("dbus-daemon", "dbus") || !require_tool("gdbus", "libglib2.0-bin")) {
      return false;
    }
    bus_.emplace(root() / "bus");
    address_ = bus_->address();
    if (address_.empty()) {
      ADD_FAILURE() << bus_->failure();
      return false;
    }
    set_env("DBUS_SESSION_BUS_ADDRESS", address_);
    watcher_ = std::make_unique<SniWatcher>(address_);
    if (!watcher_->wait_until_owned(std::chrono::seconds(10))) {
      ADD_FAILURE() << "the watcher did not own its name";
      return false;
    }

    app_.emplace(start_app());
    if (!wait_for_log("Setup finished")) {
      ADD_FAILURE() << "no setup line; output:\n" << read_file(root() / "app.out");
      return false;
    }
    std::optional<SniWatcher::Item> item = watcher_->wait_for_item(std::chrono::seconds(10));
    if (!item) {
      ADD_FAILURE() << "the tray item did not register";
      return false;
    }
    item_ = *item;
    CommandResult menu =
        gdbus({"--object-path", item_.object_path, "--method",
               "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
    std::smatch path;
    if (menu.exit_code != 0 ||
        !std::regex_search(menu.out, path, std::regex("objectpath '([^']+)'"))) {
      ADD_FAILURE() << "no menu path: " << menu.out << menu.err;
      return false;
    }
    menu_path_ = path[1];
    return true;
  }

  std::optional<SessionBus> bus_;
  std::unique_ptr<SniWatcher> watcher_;
  std::optional<BackgroundProcess> app_;
  std::string address_;
  SniWatcher::Item item_;
  std::string menu_path_;
};

TEST_F(TrayOverDBusTest, ALanguageChosenInTheMenuIsMarkedAndQuitEndsTheApplication) {
  if (!start_bus_and_app()) return;
  BackgroundProcess& app = *app_;

  std::map<std::string, MenuEntry> entries = layout();
  for (const char* label :
       {"Recording", "Center Recording Window", "Home", "Settings", "Onboarding", "Language",
        "Device", "Quit", "Auto", "German", "Vietnamese"}) {
    EXPECT_TRUE(entries.contains(label)) << label << " is not in the menu";
  }
  ASSERT_TRUE(entries.contains("German") && entries.contains("Quit"));

  click(entries["German"].id);
  // The listener rewrites the marks; a rewrite that looked like a choice would
  // post the old language again and the marks would not settle on German.
  bool settled = false;
  for (int i = 0; i < 100 && !settled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    entries = layout();
    int marked = 0;
    for (const auto& [label, entry] : entries)
      marked += entry.toggle_state.value_or(0) == 1 ? 1 : 0;
    settled = entries["German"].toggle_state == 1 && marked == 1;
  }
  EXPECT_TRUE(settled) << "German is not the only marked item";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  entries = layout();
  EXPECT_EQ(entries["German"].toggle_state, 1) << "the marks moved on by themselves";

  auto children = descendants(app.pid());
  click(entries["Quit"].id);
  std::optional<int> code = app.wait_for_exit(std::chrono::seconds(15));
  ASSERT_TRUE(code) << "Quit did not end the application\n" << read_file(root() / "app.out");
  EXPECT_EQ(*code, 0) << read_file(root() / "app.out");
  std::vector<pid_t> pids;
  for (const auto& child : children) pids.push_back(child.first);
  EXPECT_TRUE(all_gone(pids));

  std::string out = read_file(root() / "app.out");
  EXPECT_THAT(out, ::testing::HasSubstr("Saving window state to: "));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "window_state.json"));
  nlohmann::json stored =
      nlohmann::json::parse(read_file(data_dir() / "app_state.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << read_file(data_dir() / "app_state.json");
  EXPECT_EQ(stored["app_state"]["language"], "de");
  std::optional<std::vector<std::string>> lines = wait_for_log("Exiting");
  ASSERT_TRUE(lines);
  // Quit kills the children, then the exit event finds none left.
  EXPECT_EQ(std::count_if(lines->begin(), lines->end(),
                          [](const std::string& l) {
                            return l.find("Kill switch triggered") != std::string::npos;
                          }),
            2);
}

// With the interface in Polish the tray's entries that the pages' Polish texts name are Polish.
TEST_F(TrayOverDBusTest, TheMenuFollowsThePolishInterface) {
  ASSERT_NO_FATAL_FAILURE(write_dictation_state(data_dir(), std::nullopt));
  nlohmann::json store = nlohmann::json::parse(read_file(data_dir() / "app_state.json"));
  store["app_state"]["interface_language"] = "pl";
  std::ofstream(data_dir() / "app_state.json") << store.dump();
  if (!start_bus_and_app()) return;
  std::map<std::string, MenuEntry> entries = layout();
  for (const char* label : {"Recording", "Center Recording Window", "Strona główna", "Ustawienia",
                            "Onboarding", "Język", "Device", "Quit"}) {
    EXPECT_TRUE(entries.contains(label)) << label << " is not in the menu";
  }
  EXPECT_FALSE(entries.contains("Home"));
  ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
  EXPECT_TRUE(app_->wait_for_exit(std::chrono::seconds(20)));
}

// Escape stops a dictation and hides the recorder; the tray's "Center Recording Window" brings it
// back, centred, without waiting for the next dictation.
TEST_F(TrayOverDBusTest, CenterRecordingWindowBringsBackTheRecorderThatEscapeHid) {
  if (!require_tool("xdotool", "xdotool")) return;
  write_dictation_state(data_dir(), std::nullopt);
  if (!start_bus_and_app()) return;
  xdotool({"key", "ctrl+space"});
  ASSERT_TRUE(find_window("^Dravik$", std::chrono::seconds(30)))
      << "the recorder did not open for the dictation\n"
      << read_file(log_file());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(wait_until([] { return !window_visible("^Dravik$"); }, std::chrono::seconds(10)))
      << "Escape did not hide the recorder";

  std::map<std::string, MenuEntry> entries = layout();
  ASSERT_TRUE(entries.contains("Center Recording Window"));
  click(entries["Center Recording Window"].id);
  std::optional<std::string> id = find_window("^Dravik$", std::chrono::seconds(10));
  ASSERT_TRUE(id) << "the recorder did not come back";
  // Centred on the 1920x1080 screen.
  Geometry at = window_geometry(*id);
  EXPECT_NEAR(at.x + at.width / 2, 960, 2);
  EXPECT_NEAR(at.y + at.height / 2, 540, 2);
  ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
  EXPECT_TRUE(app_->wait_for_exit(std::chrono::seconds(20)));
}

// A burst of language choices keeps the main loop busy while the listener
// rewrites the marks, and Quit ends the burst: the application still ends in
// order, with its state saved, instead of freezing or aborting.
TEST_F(TrayOverDBusTest, QuitAtTheEndOfABurstOfChoicesEndsTheApplicationInOrder) {
  if (!start_bus_and_app()) return;
  std::map<std::string, MenuEntry> entries = layout();
  const std::vector<std::string> chosen = {"German",  "French",  "Polish",  "Spanish",
                                           "Italian", "Swedish", "Finnish", "Dutch"};
  std::string group = "[";
  for (const std::string& label : chosen) {
    ASSERT_TRUE(entries.contains(label)) << label;
    group += "(" + std::to_string(entries[label].id) + ", 'clicked', <0>, 0), ";
  }
  ASSERT_TRUE(entries.contains("Quit"));
  group += "(" + std::to_string(entries["Quit"].id) + ", 'clicked', <0>, 0)]";
  // One call, so the choices and Quit reach the main loop back to back; its
  // answer may be lost when the application ends first.
  (void)gdbus(
      {"--object-path", menu_path_, "--method", "com.canonical.dbusmenu.EventGroup", group});

  // As generous as for a Quit alone: a listener that waits for the main loop
  // while holding the lock Quit needs freezes the exit past it.
  std::optional<int> code = app_->wait_for_exit(std::chrono::seconds(15));
  ASSERT_TRUE(code) << "Quit did not end the application\n" << read_file(root() / "app.out");
  EXPECT_EQ(*code, 0) << read_file(root() / "app.out");
  std::optional<std::vector<std::string>> lines = wait_for_log("Exiting");
  ASSERT_TRUE(lines) << read_file(root() / "app.out");
  nlohmann::json stored =
      nlohmann::json::parse(read_file(data_dir() / "app_state.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object() && stored.contains("app_state"))
      << read_file(data_dir() / "app_state.json");
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "window_state.json"));
}

}  // namespace
}  // namespace dravik::testing
