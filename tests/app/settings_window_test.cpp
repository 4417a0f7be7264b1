// The settings window as a user drives it: the real application, past its
// onboarding, on a private session bus with the test's StatusNotifierWatcher.
// The window is opened from the tray, and the page itself is clicked and typed
// into with xdotool under Xvfb: a new recording shortcut, the theme and the
// interface language go into the store and onto the page, and the new shortcut
// then starts a recording from the test's PulseAudio microphone.
//
// No window manager runs, so keyboard focus follows the pointer: every step
// moves the pointer onto the window first. Each step is repeated until the
// store shows its effect, since a click that comes before the page has
// rendered (or while a menu is still closing) is lost.
//
// DRAVIK_SETTINGS_SHOTS=<folder> keeps the window's screenshots there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "app/sni_watcher.h"
#include "app/window_driver.h"
#include "support/pulse_server.h"
#include "support/session_bus.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SettingsWindowTest : public AppRunTest {
 protected:
  nlohmann::json stored_state() const {
    nlohmann::json stored =
        nlohmann::json::parse(read_file(data_dir() / "app_state.json"), nullptr, false);
    return stored.is_object() && stored.contains("app_state") ? stored["app_state"]
                                                              : nlohmann::json::object();
  }

  // Repeats `act` until the stored state passes `done`.
  bool until_stored(const std::function<void()>& act,
                    const std::function<bool(const nlohmann::json&)>& done) {
    auto deadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < deadline) {
      act();
      if (wait_until([&] { return done(stored_state()); }, std::chrono::seconds(8))) return true;
    }
    return false;
  }

  CommandResult gdbus(const std::vector<std::string>& call) {
    std::vector<std::string> argv = {"gdbus",  "call",   "--address",
                                     address_, "--dest", item_.bus_name};
    argv.insert(argv.end(), call.begin(), call.end());
    return run_command(argv);
  }

  std::string address_;
  SniWatcher::Item item_;
  Geometry window_;
};

TEST_F(SettingsWindowTest,
       TheTraysSettingsWindowChangesShortcutThemeAndLanguageAndTheNewShortcutRecords) {
  if (!require_tool("dbus-daemon", "dbus") || !require_tool("gdbus", "libglib2.0-bin") ||
      !require_tool("xdotool", "xdotool") || !require_tool("ffmpeg", "ffmpeg")) {
    return;
  }
  // A first start writes the store; then onboarding is marked as done in it
  // (a microphone, the default models and a signed-in account) and the
  // settings window no longer opens by itself.
  {
    BackgroundProcess first = start_app("first.out");
    ASSERT_TRUE(wait_for_log("Setup finished")) << read_file(root() / "first.out");
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    ASSERT_TRUE(first.wait_for_exit(std::chrono::seconds(20))) << read_file(root() / "first.out");
  }
  // Devices go by their description, as the page lists them.
  CommandResult sources = PulseServer::shared().pactl({"list", "sources"});
  std::smatch description;
  ASSERT_TRUE(std::regex_search(sources.out, description,
                                std::regex("Name: mic\n\\s*Description: ([^\n]+)")))
      << sources.out << sources.err;
  const std::string microphone = description[1];
  nlohmann::json store = nlohmann::json::parse(read_file(data_dir() / "app_state.json"));
  store["app_state"]["input_device"] = microphone;
  store["app_state"]["account_context"]["account"]["token"] = "test-token";
  store["app_state"]["settings_window_context"]["open_settings_on_start"] = false;
  ASSERT_EQ(store["app_state"]["recording_window_context"]["theme"], "Dark");
  ASSERT_EQ(store["app_state"]["interface_language"], "en");
  std::ofstream(data_dir() / "app_state.json") << store.dump();
  fs::remove(log_file());

  SessionBus bus(root() / "bus");
  address_ = bus.address();
  ASSERT_FALSE(address_.empty()) << bus.failure();
  set_env("DBUS_SESSION_BUS_ADDRESS", address_);
  SniWatcher watcher(address_);
  ASSERT_TRUE(watcher.wait_until_owned(std::chrono::seconds(10)));

  BackgroundProcess app = start_app();
  ASSERT_TRUE(wait_for_log("Setup finished")) << read_file(root() / "app.out");
  std::optional<SniWatcher::Item> item = watcher.wait_for_item(std::chrono::seconds(20));
  ASSERT_TRUE(item) << "the tray item did not register; log:\n"
                    << read_file(log_file()) << read_file(root() / "app.out");
  item_ = *item;
  EXPECT_EQ(run_command({"xdotool", "search", "--onlyvisible", "--name", "^Settings$"}).exit_code,
            1)
      << "the settings window opened by itself";

  CommandResult menu =
      gdbus({"--object-path", item_.object_path, "--method", "org.freedesktop.DBus.Properties.Get",
             "org.kde.StatusNotifierItem", "Menu"});
  ASSERT_EQ(menu.exit_code, 0) << menu.err;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(menu.out, found, std::regex("objectpath '([^']+)'"))) << menu.out;
  const std::string menu_path = found[1];
  CommandResult layout = gdbus({"--object-path", menu_path, "--method",
                                "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  ASSERT_EQ(layout.exit_code, 0) << layout.err;
  ASSERT_TRUE(
      std::regex_search(layout.out, found, std::regex(R"(\((\d+), \{[^{}]*'label': <'Settings'>)")))
      << layout.out;
  CommandResult clicked = gdbus({"--object-path", menu_path, "--method",
                                 "com.canonical.dbusmenu.Event", found[1], "clicked", "<0>", "0"});
  ASSERT_EQ(clicked.exit_code, 0) << clicked.err;

  std::optional<std::string> window_id = find_window("^Settings$", std::chrono::seconds(30));
  ASSERT_TRUE(window_id) << "the tray's Settings opened no window";
  window_ = window_geometry(*window_id);
  ASSERT_EQ(window_.width, 1000);
  ASSERT_EQ(window_.height, 670);

  // The page's places (in the window, as the page lays itself out in English):
  // the sidebar's Settings entry, the recording shortcut's button, the theme's
  // select and the interface language's select at the foot of the sidebar.
  const int settings_entry[] = {72, 148};
  const int record_button[] = {900, 605};
  const int theme_select[] = {876, 402};
  const int language_select[] = {60, 641};

  // The recording shortcut: the sidebar leads to the general settings, the
  // Record button starts recording keys, and the combination held ends it on release.
  // Keys go in only once the button shows that it records (its prompt widens it
  // and moves the reset button aside): a key pressed before would be missed, and
  // a combination cut short would become a global shortcut of its own.
  ASSERT_TRUE(until_stored(
      [&] {
        click(window_, settings_entry[0], settings_entry[1]);
        Pixels idle = grab(window_);
        click(window_, record_button[0], record_button[1]);
        if (!wait_until([&] { return grab(window_).differing(idle, 700, 592, 815, 620) > 30; },
                        std::chrono::seconds(10))) {
          return;
        }
        xdotool({"keydown", "ctrl", "keydown", "alt", "keydown", "r"});
        xdotool({"keyup", "r", "keyup", "alt", "keyup", "ctrl"});
      },
      [](const nlohmann::json& s) {
        return s["shortcuts"]["recording"] == nlohmann::json({"Control", "Alt", "KeyR"});
      }))
      << "the new shortcut did not reach the store: " << stored_state()["shortcuts"].dump();
  const fs::path shots = root();
  Pixels before = grab(window_, shots / "settings-1-before.png", "DRAVIK_SETTINGS_SHOTS");

  // The theme: the select opens, typing finds Light, Enter takes it.
  ASSERT_TRUE(until_stored(
      [&] {
        xdotool({"key", "Escape"});
        click(window_, theme_select[0], theme_select[1]);
        xdotool({"type", "L"});
        xdotool({"key", "Return"});
      },
      [](const nlohmann::json& s) { return s["recording_window_context"]["theme"] == "Light"; }))
      << "the theme did not reach the store";
  // The page turns light: the main area's background, dark before.
  auto brightness = [](const Pixels& p) {
    auto rgb = p.pixel(600, 70);
    return rgb[0] + rgb[1] + rgb[2];
  };
  EXPECT_LT(brightness(before), 3 * 80);
  Pixels light;
  EXPECT_TRUE(wait_until([&] { return brightness(light = grab(window_)) > 3 * 200; },
                         std::chrono::seconds(30)))
      << "the page did not turn light: " << brightness(light);

  // The interface language: Polish from the sidebar's select.
  ASSERT_TRUE(until_stored(
      [&] {
        xdotool({"key", "Escape"});
        click(window_, language_select[0], language_select[1]);
        xdotool({"type", "P"});
        xdotool({"key", "Return"});
      },
      [](const nlohmann::json& s) { return s["interface_language"] == "pl"; }))
      << "the interface language did not reach the store";
  // The page's title ("Settings", then "Ustawienia") is written anew.
  Pixels polish;
  EXPECT_TRUE(wait_until(
      [&] {
        polish = grab(window_);
        return brightness(polish) > 3 * 200 && polish.differing(light, 220, 12, 420, 42) > 50;
      },
      std::chrono::seconds(30)))
      << "the page's texts did not change";
  grab(window_, shots / "settings-2-after.png", "DRAVIK_SETTINGS_SHOTS");
  nlohmann::json state = stored_state();
  EXPECT_EQ(state["recording_window_context"]["theme"], "Light");
  EXPECT_EQ(state["interface_language"], "pl");
  EXPECT_EQ(state["shortcuts"]["recording"], nlohmann::json({"Control", "Alt", "KeyR"}));
  EXPECT_EQ(state["input_device"], microphone);

  // The new shortcut, pressed anywhere, starts a recording: the conversation
  // goes to Listening and names its recording file. A press that comes before
  // the new grab is in place goes to the page instead and is pressed again.
  auto listening = [&] {
    return read_file(root() / "app.out").find("file_path: ") != std::string::npos;
  };
  bool recording = false;
  for (auto deadline = Clock::now() + std::chrono::seconds(60);
       !recording && Clock::now() < deadline;) {
    xdotool({"keydown", "ctrl", "keydown", "alt", "keydown", "r"});
    xdotool({"keyup", "r", "keyup", "alt", "keyup", "ctrl"});
    recording = wait_until(listening, std::chrono::seconds(10));
  }
  ASSERT_TRUE(recording) << "the new shortcut started no recording\n"
                         << read_file(root() / "app.out");
  std::smatch file;
  std::string out = read_file(root() / "app.out");
  ASSERT_TRUE(std::regex_search(out, file, std::regex("file_path: (\\S+)")));
  EXPECT_EQ(fs::path(file[1].str()).parent_path(), cache_dir() / "audio");
  EXPECT_TRUE(
      wait_until([&] { return fs::exists(file[1].str()) && fs::file_size(file[1].str()) > 44; },
                 std::chrono::seconds(30)))
      << "nothing was recorded into " << file[1] << "\n"
      << read_file(log_file());

  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_TRUE(app.wait_for_exit(std::chrono::seconds(20))) << read_file(root() / "app.out");
}

}  // namespace
}  // namespace dravik::testing
