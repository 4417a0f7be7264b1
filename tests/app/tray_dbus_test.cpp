// The tray as a desktop's tray host sees it: on a private session bus with a
// StatusNotifierWatcher of the test's own, the real application's menu is read
// over com.canonical.dbusmenu, a language is chosen and then Quit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "app/sni_watcher.h"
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
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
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
  CommandResult gdbus(const std::vector<std::string>& call) {
    std::vector<std::string> argv = {"gdbus", "call", "--address", address_, "--dest", item_.bus_name};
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
    CommandResult result = gdbus({"--object-path", menu_path_, "--method", "com.canonical.dbusmenu.Event",
                                  std::to_string(id), "clicked", "<0>", "0"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }

  std::string address_;
  SniWatcher::Item item_;
  std::string menu_path_;
};

TEST_F(TrayOverDBusTest, ALanguageChosenInTheMenuIsMarkedAndQuitEndsTheApplication) {
  if (!require_tool("dbus-run-session", "dbus") || !require_tool("gdbus", "libglib2.0-bin")) return;
  BackgroundProcess bus({"dbus-run-session", "--", "sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec sleep 600"},
                        root() / "bus.out");
  for (int i = 0; i < 200 && address_.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The daemon's own warnings share the file: the address is the line that starts "unix:".
    std::istringstream out(read_file(root() / "bus.out"));
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("unix:")) address_ = line;
    }
  }
  ASSERT_FALSE(address_.empty()) << "dbus-run-session gave no address";
  set_env("DBUS_SESSION_BUS_ADDRESS", address_);
  SniWatcher watcher(address_);
  ASSERT_TRUE(watcher.wait_until_owned(std::chrono::seconds(10)));

  BackgroundProcess app = start_app();
  ASSERT_TRUE(wait_for_log("Setup finished")) << read_file(root() / "app.out");
  std::optional<SniWatcher::Item> item = watcher.wait_for_item(std::chrono::seconds(10));
  ASSERT_TRUE(item) << "the tray item did not register";
  item_ = *item;

  CommandResult menu = gdbus({"--object-path", item_.object_path, "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
  ASSERT_EQ(menu.exit_code, 0) << menu.err;
  std::smatch path;
  ASSERT_TRUE(std::regex_search(menu.out, path, std::regex("objectpath '([^']+)'"))) << menu.out;
  menu_path_ = path[1];

  std::map<std::string, MenuEntry> entries = layout();
  for (const char* label : {"Recording", "Center Recording Window", "Home", "Settings", "Onboarding",
                            "Language", "Device", "Quit", "Auto", "German", "Vietnamese"}) {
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
    for (const auto& [label, entry] : entries) marked += entry.toggle_state.value_or(0) == 1 ? 1 : 0;
    settled = entries["German"].toggle_state == 1 && marked == 1;
  }
  EXPECT_TRUE(settled) << "German is not the only marked item";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  entries = layout();
  EXPECT_EQ(entries["German"].toggle_state, 1) << "the marks moved on by themselves";

  // A recorder moved by the user: its place must reach the file at Quit (start-up
  // already wrote the file, with the place it had then).
  ASSERT_TRUE(require_tool("xdotool", "xdotool"));
  click(entries["Center Recording Window"].id);
  const std::vector<std::string> find_windows = {"xdotool", "search", "--onlyvisible", "--pid",
                                                 std::to_string(app.pid()), "--name", "^Dravik$"};
  bool moved = false;
  for (int i = 0; i < 400 && !moved; ++i) {
    std::istringstream ids(run_command(find_windows).out);
    std::vector<std::string> windows;
    for (std::string id; std::getline(ids, id);) windows.push_back(id);
    // The onboarding window has the same title; moving it too changes nothing here.
    if (windows.size() == 2) {
      for (const auto& id : windows) run_command({"xdotool", "windowmove", id, "345", "267"});
      moved = true;
      for (const auto& id : windows) {
        moved = moved && run_command({"xdotool", "getwindowgeometry", id}).out.find("Position: 345,267") !=
                             std::string::npos;
      }
    }
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(moved) << "the recorder window did not show, or did not move";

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
  nlohmann::json window_state = nlohmann::json::parse(read_file(cache_dir() / "window_state.json"), nullptr, false);
  ASSERT_TRUE(window_state.is_object()) << read_file(cache_dir() / "window_state.json");
  const nlohmann::json& recorder = window_state["maximized_state"];
  EXPECT_EQ(recorder["x"], 345.0) << window_state.dump();
  EXPECT_EQ(recorder["y"], 267.0) << window_state.dump();
  nlohmann::json stored = nlohmann::json::parse(read_file(data_dir() / "app_state.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << read_file(data_dir() / "app_state.json");
  EXPECT_EQ(stored["app_state"]["language"], "de");
  std::optional<std::vector<std::string>> lines = wait_for_log("Exiting");
  ASSERT_TRUE(lines);
  // Quit kills the children, then the exit event finds none left.
  EXPECT_EQ(std::count_if(lines->begin(), lines->end(),
                          [](const std::string& l) { return l.find("Kill switch triggered") != std::string::npos; }),
            2);
}

}  // namespace
}  // namespace dravik::testing
