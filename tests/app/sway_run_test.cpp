// The real `dravik` in a person's sway session, headless: started as the session's user, as a
// person's Dravik is (sway's XWayland, where Dravik's windows are, admits no other user, and the
// trigger sway runs for a key tells only its own user's Dravik), with its home, its sound server
// and its folders that user's. The shortcut is sway's own bindings, the paste the virtual
// keyboard, the clipboard data-control. A virtual keyboard of the test's is the person's
// keyboard, typing through sway's own input; a native Wayland GTK entry has the focus.

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "support/generated_model.h"
#include "support/headless_desktop.h"
#include "support/pulse_server.h"
#include "support/sway_session.h"
#include "support/tools.h"
#include "support/virtual_keys.h"
#include "support/wait.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kDeadline = std::chrono::seconds(60);
// The app id sway knows the entry by: its program's name.
constexpr const char* kEntryAppId = "gtk_entry_window";

class DravikOnSway : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    if (!require_tool("sway", "sway") || !require_tool("Xwayland", "xwayland") ||
        !require_tool("wl-paste", "wl-clipboard") || !require_tool("espeak-ng", "espeak-ng")) {
      FAIL();
    }
    const CommandResult spoken = run_command(
        {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
    session_.emplace();
    ASSERT_TRUE(session_->ready()) << session_->error();
    // The seat has a keyboard from the start, as a person's has: without one no window gets
    // the keyboard focus.
    keys_.emplace();
    ASSERT_TRUE(keys_->ready());
    // The test's sound server answers in the session's runtime folder too, where its user
    // reaches it.
    const fs::path sound = session_->runtime_dir() / "test-sound";
    fs::create_directories(sound);
    sound_module_ = PulseServer::shared().load_module(
        "module-native-protocol-unix", "auth-anonymous=1 socket=" + (sound / "native").string());
    ASSERT_TRUE(sound_module_.has_value());
    sound_server_ = "unix:" + (sound / "native").string();
  }

  void TearDown() override {
    keys_.reset();
    session_.reset();
    if (sound_module_) PulseServer::shared().unload_module(*sound_module_);
    AppRunTest::TearDown();
  }

  // A focused native entry, and Dravik started over it in the session with the tiny model and
  // the factory shortcuts bound; `personas` are its persona list, the first one active.
  void start_over_native_entry(const std::vector<std::string>& personas = {}) {
    entry_output_ = session_->runtime_dir() / "entry.out";
    session_->start_client({"env", "GDK_BACKEND=wayland", DRAVIK_GTK_ENTRY_WINDOW, "entry"},
                           entry_output_);
    ASSERT_TRUE(wait_for_line(entry_output_, "FOCUS-IN")) << read_file(entry_output_);
    place_tiny_model();
    if (personas.empty()) {
      write_dictation_state(data_dir(), std::nullopt);
    } else {
      write_persona_state(data_dir(), personas);
    }
    session_->hand_over(root());
    std::vector<std::string> argv{"env"};
    for (const std::string& variable : app_environment()) argv.push_back(variable);
    argv.push_back("PULSE_SERVER=" + sound_server_);
    argv.push_back(DRAVIK_EXECUTABLE);
    BackgroundProcess& app = session_->start_client(argv, root() / "app.out");
    ASSERT_TRUE(app.started()) << app.error();
    ASSERT_TRUE(wait_for_log("Setup finished", kDeadline)) << read_file(root() / "app.out");
    EXPECT_TRUE(
        wait_for_log("desktop: sway on Wayland; shortcut: sway bindings; paste: virtual "
                     "keyboard; clipboard: data-control",
                     std::chrono::seconds(1)))
        << read_file(log_file());
  }

  // The microphone's recording that began after those in `seen`, once there is one within
  // `timeout`; it joins them.
  std::optional<fs::path> new_recording(std::set<fs::path>& seen,
                                        std::chrono::milliseconds timeout = kDeadline) {
    std::optional<fs::path> found;
    wait_until(
        [&] {
          std::error_code error;
          for (const auto& entry : fs::directory_iterator(cache_dir() / "audio", error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("recording_") && name.find("output") == std::string::npos &&
                name.find("mixed") == std::string::npos && !seen.contains(entry.path())) {
              found = entry.path();
            }
          }
          return found.has_value();
        },
        timeout);
    if (found) seen.insert(*found);
    return found;
  }

  // Whether sway shows the recorder.
  bool recorder_shows() {
    const nlohmann::json tree =
        nlohmann::json::parse(session_->swaymsg({"-t", "get_tree"}), nullptr, false);
    std::function<bool(const nlohmann::json&)> shows = [&](const nlohmann::json& node) {
      if (node.value("name", nlohmann::json()) == "Dravik" && node.value("visible", false)) {
        return true;
      }
      for (const char* key : {"nodes", "floating_nodes"}) {
        for (const nlohmann::json& child : node.value(key, nlohmann::json::array())) {
          if (shows(child)) return true;
        }
      }
      return false;
    };
    return !tree.is_discarded() && shows(tree);
  }

  std::string entry_text() const { return EntryWindow::last_text(read_file(entry_output_)); }

  std::optional<SwaySession> session_;
  std::optional<VirtualKeys> keys_;
  std::optional<int> sound_module_;
  std::string sound_server_;
  fs::path entry_output_;
};

// Dictations one after another, each worked with the factory shortcut (Ctrl+Space) as a person
// does: each lands once in the entry and is on the clipboard, and the recorder, which shows for
// each, leaves the focus with the entry. (The entry reports the focus lost and back once, when
// Dravik's keyboard for the paste joins the seat at the first paste; sway keeps it focused.)
TEST_F(DravikOnSway, TheShortcutDictatesIntoANativeEntry) {
  ASSERT_NO_FATAL_FAILURE(start_over_native_entry());
  auto shortcut = [&](bool down) {
    EXPECT_TRUE(keys_->key(down ? KEY_LEFTCTRL : KEY_SPACE, down));
    EXPECT_TRUE(keys_->key(down ? KEY_SPACE : KEY_LEFTCTRL, down));
  };
  auto tap = [&] {
    shortcut(true);
    shortcut(false);
  };
  struct Row {
    const char* name;
    std::function<void()> start;
    std::function<void()> stop;
  };
  const Row kRows[] = {
      // The paste's are the first keys of Dravik's virtual keyboard: none may be lost (a lost
      // Control would type a "v"). Held for seconds, past sway's key repeat, the shortcut still
      // makes one dictation.
      {"held while speaking, the first dictation", [&] { shortcut(true); },
       [&] { shortcut(false); }},
      {"tapped to start and tapped again to stop", tap, tap},
  };
  std::set<fs::path> recordings;
  std::string expected;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    row.start();
    std::optional<fs::path> recording = new_recording(recordings);
    ASSERT_TRUE(recording.has_value()) << read_file(log_file());
    // Shown, the recorder has not taken the focus from the entry (the person's editor).
    EXPECT_TRUE(wait_until([&] { return recorder_shows(); }, kDeadline));
    EXPECT_TRUE(session_->wait_for_focus(kEntryAppId, std::chrono::milliseconds(200)));
    EXPECT_TRUE(play_file("micsink", root() / "speech.wav"));
    EXPECT_TRUE(wait_until([&] { return size_of(*recording) > 16000 * 4; }, kDeadline))
        << "the recording stays at " << size_of(*recording) << " bytes";
    row.stop();

    expected += kGeneratedTranscript;
    EXPECT_TRUE(wait_until([&] { return entry_text() == expected; }, kDeadline))
        << entry_text() << "\n"
        << read_file(log_file());
    // A second paste, or a second dictation, would come within this.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(entry_text(), expected);
    EXPECT_EQ(new_recording(recordings, std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_TRUE(session_->wait_for_focus(kEntryAppId, std::chrono::milliseconds(200)));
    EXPECT_EQ(run_command({"wl-paste", "--no-newline"}).out, kGeneratedTranscript);
  }
}

// The persona shortcut (Ctrl+Alt+Space) held with Space tapped three times, as a person steps
// through the personas: sway tells Dravik only the shortcut's presses and releases, yet the
// picker opens at the first tap, stays open between the taps, steps at each further one, and
// closes once the keys are let go.
TEST_F(DravikOnSway, HoldingThePersonaShortcutStepsThroughThePersonas) {
  ASSERT_NO_FATAL_FAILURE(start_over_native_entry({"first", "second", "third"}));
  EXPECT_TRUE(keys_->key(KEY_LEFTCTRL, true));
  EXPECT_TRUE(keys_->key(KEY_LEFTALT, true));
  const char* const kActiveAfter[] = {"first", "second", "third"};
  for (int tap = 0; tap < 3; ++tap) {
    SCOPED_TRACE("tap " + std::to_string(tap + 1));
    EXPECT_TRUE(keys_->key(KEY_SPACE, true));
    EXPECT_TRUE(keys_->key(KEY_SPACE, false));
    ASSERT_EQ(saved_active_persona(data_dir(), kActiveAfter[tap]), kActiveAfter[tap]);
    ASSERT_TRUE(wait_until([&] { return recorder_shows(); }, kDeadline)) << read_file(log_file());
    // Where the release closed the list, it would be closed by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(recorder_shows()) << "the picker closed at the release";
  }
  EXPECT_TRUE(keys_->key(KEY_LEFTALT, false));
  EXPECT_TRUE(keys_->key(KEY_LEFTCTRL, false));
  EXPECT_TRUE(wait_until([&] { return !recorder_shows(); }, kDeadline)) << "the picker stayed open";
  EXPECT_EQ(saved_active_persona(data_dir(), "third"), "third");
}

}  // namespace
}  // namespace dravik::testing
