// Whole dictations through the real `dravik` executable: Xvfb, the test PulseAudio, a fresh home
// with a generated whisper model in the model cache and a fake service API speaking the
// chat-completions stream. xdotool holds the recording shortcut while espeak-ng speech plays
// into the microphone, then releases it; a focused X client of the test's own receives the paste.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "state/app_state.h"
#include "support/focused_x_client.h"
#include "support/generated_model.h"
#include "support/output_world.h"
#include "support/pulse_server.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = std::chrono::seconds(60);
// Where the app's first start prints, its log lines included.
constexpr const char* kAppOutput = "app.out";

// The whole app's steps take longer than a library's under a loaded machine.
bool wait_long(const std::function<bool()>& done) { return wait_until(done, kDeadline); }

nlohmann::json stored_state(const fs::path& file) {
  nlohmann::json stored = nlohmann::json::parse(read_file(file), nullptr, false);
  return stored.is_object() && stored.contains("app_state") ? stored["app_state"]
                                                            : nlohmann::json();
}

struct StoredMessage {
  std::string role;
  std::string text;  // the text parts, joined

  bool operator==(const StoredMessage&) const = default;
};

void PrintTo(const StoredMessage& message, std::ostream* out) {
  *out << message.role << ": " << message.text;
}

// The text messages of every stored history entry, entry by entry.
std::vector<std::vector<StoredMessage>> stored_history(const fs::path& store) {
  std::vector<std::vector<StoredMessage>> entries;
  const nlohmann::json state = stored_state(store);
  if (!state.is_object()) return entries;
  const nlohmann::json history = state.value("history_context", nlohmann::json::object())
                                     .value("history", nlohmann::json::array());
  for (const nlohmann::json& entry : history) {
    std::vector<StoredMessage>& messages = entries.emplace_back();
    for (const nlohmann::json& message : entry.value("conversation", nlohmann::json::array())) {
      if (!message.contains("role") || !message.contains("content")) continue;
      StoredMessage stored{message["role"].get<std::string>(), {}};
      for (const nlohmann::json& part : message["content"]) {
        if (part.value("type", "") == "text") stored.text += part.value("text", "");
      }
      messages.push_back(std::move(stored));
    }
  }
  return entries;
}

class DictationTest : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    if (!require_tool("xdotool", "xdotool") || !require_tool("xclip", "xclip") ||
        !require_tool("espeak-ng", "espeak-ng")) {
      GTEST_SKIP();
    }
    chat_.emplace(std::vector<std::string>{sse_text_answer({"Dear reader,", " you are heard."})});
    set_env("DRAVIK_SERVICE_API_URL", chat_->base_url() + "/api");
    place_tiny_model();
    const CommandResult spoken = run_command(
        {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
  }

  // The stored state the app starts with: onboarding done, the microphone, the local model,
  // a conversation model and, when given, an active persona.
  void write_state(const std::optional<Persona>& persona) {
    write_dictation_state(data_dir(), persona);
  }

  BackgroundProcess start_ready_app(const std::string& output) {
    BackgroundProcess app = start_app(output);
    EXPECT_TRUE(app.started()) << app.error();
    EXPECT_TRUE(wait_for_log("Setup finished", kDeadline)) << read_file(root() / output);
    return app;
  }

  // Ends the app as SIGTERM does, starts it again on the same home and returns the history it
  // then keeps, as it stores it once more.
  std::vector<std::vector<StoredMessage>> history_after_restart(BackgroundProcess& app) {
    const fs::path store = data_dir() / "app_state.json";
    EXPECT_EQ(kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_for_exit(kDeadline), std::optional<int>(0)) << read_file(log_file());
    std::error_code error;
    const fs::file_time_type stopped = fs::last_write_time(store, error);
    fs::remove(log_file());
    BackgroundProcess again = start_ready_app("restart.out");
    // The restarted app stores what it loaded; reading that copy shows what it holds.
    EXPECT_TRUE(wait_long([&] { return fs::last_write_time(store, error) != stopped; }))
        << "the restarted app never stored its state";
    return stored_history(store);
  }

  // Presses the shortcut and waits for the recording to take sound in.
  fs::path press_and_wait_for_recording() {
    const CommandResult down = run_command({"xdotool", "keydown", "ctrl+space"});
    EXPECT_EQ(down.exit_code, 0) << down.err;
    std::optional<fs::path> file;
    EXPECT_TRUE(wait_long([&] {
      return (file = recording_file(cache_dir() / "audio")).has_value();
    })) << "no recording started; log:\n"
        << read_file(log_file());
    return file.value_or(fs::path());
  }

  // Holds the shortcut while the speech plays, then releases it once over a second of sound
  // (16 kHz float) is in the file.
  void dictate() {
    const fs::path file = press_and_wait_for_recording();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(play_file("micsink", root() / "speech.wav"));
    EXPECT_TRUE(wait_long([&] { return size_of(file) > 16000 * 4; }))
        << "the recording stays at " << size_of(file) << " bytes";
    const CommandResult up = run_command({"xdotool", "keyup", "ctrl+space"});
    EXPECT_EQ(up.exit_code, 0) << up.err;
  }

  // What a failed paste needs to be understood: the keys the client saw, whether the app still
  // runs, and what it printed (its log lines, with its errors among them).
  std::string report(FocusedXClient& editor, BackgroundProcess& app) const {
    std::string keys;
    for (const std::string& key : editor.key_presses()) keys += key + " ";
    const std::string focus = run_command({"xdotool", "getwindowfocus", "getwindowname"}).out;
    const std::optional<int> exited = app.exit_code();
    const std::string state =
        exited ? "exited with " + std::to_string(*exited) : std::string("still running");
    return "keys the client saw: " + keys + "\nfocus: " + focus + "\nthe app: " + state +
           "\nits output:\n" + read_file(root() / kAppOutput);
  }

  static std::string clipboard() {
    return run_command({"xclip", "-o", "-selection", "clipboard"}).out;
  }

  std::optional<ScriptedChatServer> chat_;
};

TEST_F(DictationTest, TranscriptIsPastedAndLeftOnTheClipboard) {
  write_state(std::nullopt);
  FocusedXClient editor;
  ASSERT_TRUE(editor.ready());
  BackgroundProcess app = start_ready_app(kAppOutput);
  dictate();
  const std::vector<std::string> pastes = editor.wait_for_pastes(1, kDeadline);
  ASSERT_EQ(pastes, std::vector<std::string>{kGeneratedTranscript}) << report(editor, app);
  EXPECT_TRUE(wait_long([] { return clipboard() == kGeneratedTranscript; }));
  EXPECT_TRUE(chat_->wait_for_requests(0, 0ms).empty()) << "no persona: nothing is transformed";
  // A dictation pasted as it was joins the open conversation but makes no history entry.
  EXPECT_THAT(history_after_restart(app), ::testing::IsEmpty());
}

// A change of the environment while another thread reads it crashed the app at start, now
// and then: loading the model set a variable while the update check read them.
TEST_F(DictationTest, NoThreadChangesTheEnvironmentWhileOthersRun) {
  const fs::path writes = root() / "environment-writes.txt";
  set_env("LD_PRELOAD", DRAVIK_ENVIRONMENT_WRITES_LIBRARY);
  set_env("DRAVIK_ENVIRONMENT_WRITES_LOG", writes.string());
  write_state(std::nullopt);
  FocusedXClient editor;
  ASSERT_TRUE(editor.ready());
  BackgroundProcess app = start_ready_app(kAppOutput);
  dictate();
  ASSERT_EQ(editor.wait_for_pastes(1, kDeadline), std::vector<std::string>{kGeneratedTranscript})
      << report(editor, app);
  EXPECT_EQ(kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.wait_for_exit(kDeadline), std::optional<int>(0)) << read_file(log_file());
  EXPECT_EQ(read_file(writes), "");
}

TEST_F(DictationTest, WithAPersonaTheStreamedAnswerIsPasted) {
  write_state(writer_persona());
  FocusedXClient editor;
  ASSERT_TRUE(editor.ready());
  BackgroundProcess app = start_ready_app(kAppOutput);
  dictate();
  const std::vector<std::string> pastes = editor.wait_for_pastes(1, kDeadline);
  ASSERT_EQ(pastes, std::vector<std::string>{"Dear reader, you are heard."}) << report(editor, app);
  EXPECT_TRUE(wait_long([] { return clipboard() == "Dear reader, you are heard."; }));

  // The transformation comes first; the history's title request may follow it.
  const std::vector<ChatRequest> requests = chat_->wait_for_requests(1);
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/chat/completions");
  const nlohmann::json& messages = requests[0].body["messages"];
  ASSERT_TRUE(messages.is_array() && messages.size() == 2) << requests[0].body.dump();
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_NE(messages[1].dump().find(kGeneratedTranscript), std::string::npos) << messages.dump();

  // The exchange is in the history once stored, and still there after a restart.
  const fs::path store = data_dir() / "app_state.json";
  EXPECT_TRUE(wait_long([&] { return !stored_history(store).empty(); })) << read_file(store);
  const std::vector<StoredMessage> exchange = {{"user", kGeneratedTranscript},
                                               {"assistant", "Dear reader, you are heard."}};
  EXPECT_THAT(stored_history(store), ::testing::ElementsAre(exchange));
  EXPECT_THAT(history_after_restart(app), ::testing::ElementsAre(exchange));
}

// A dictation killed halfway keeps the stored state and the earlier recording as they were, and
// the next start reads them.
TEST_F(DictationTest, KillDuringADictationLosesNothingSaved) {
  write_state(writer_persona());
  FocusedXClient editor;
  ASSERT_TRUE(editor.ready());
  std::optional<BackgroundProcess> app = start_ready_app(kAppOutput);
  dictate();
  ASSERT_EQ(editor.wait_for_pastes(1, kDeadline).size(), 1u) << report(editor, *app);
  const fs::path first_recording = *recording_file(cache_dir() / "audio");
  const std::uintmax_t first_size = size_of(first_recording);

  // The first dictation is done and its state saved; a second one starts and is killed.
  const fs::path store = data_dir() / "app_state.json";
  const nlohmann::json saved = stored_state(store);
  ASSERT_TRUE(saved.is_object()) << read_file(store);
  fs::remove(first_recording.string() + ".kept");
  fs::rename(first_recording, first_recording.string() + ".kept");
  ASSERT_FALSE(press_and_wait_for_recording().empty());
  ASSERT_EQ(kill(app->pid(), SIGKILL), 0);
  ASSERT_TRUE(app->wait_for_exit(kDeadline).has_value());
  app.reset();
  run_command({"xdotool", "keyup", "ctrl+space"});

  const nlohmann::json after_kill = stored_state(store);
  ASSERT_TRUE(after_kill.is_object()) << read_file(store);
  // (The sealed token takes a fresh nonce at every save, so it is not compared.)
  for (const char* key :
       {"input_device", "transcription_model", "conversation_model", "active_persona",
        "personas_context", "settings_window_context", "shortcuts"}) {
    EXPECT_EQ(after_kill[key], saved[key]) << key;
  }
  EXPECT_EQ(size_of(first_recording.string() + ".kept"), first_size);

  app = start_ready_app("app2.out");
  const std::optional<std::vector<std::string>> lines = wait_for_log("Setup finished");
  ASSERT_TRUE(lines);
  for (const std::string& line : *lines) {
    EXPECT_EQ(line.find("Failed to load"), std::string::npos) << line;
  }
  // The restarted app saves what it loaded back unchanged.
  const nlohmann::json reloaded = stored_state(store);
  EXPECT_EQ(reloaded["active_persona"], saved["active_persona"]);
  EXPECT_EQ(reloaded["transcription_model"], saved["transcription_model"]);
}

// The command a person binds on a desktop that runs commands for keys (GNOME before 48): a tap
// starts the dictation, the next one stops it, and the transcript is pasted. Run while no Dravik
// runs, it says so and starts none.
TEST_F(DictationTest, TheTriggerCommandTogglesADictation) {
  write_state(std::nullopt);
  auto trigger = [] {
    return run_command({DRAVIK_EXECUTABLE, "--shortcut", "recording", "tap"}, kDeadline);
  };
  const CommandResult alone = trigger();
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_EQ(alone.err, "Dravik is not running\n");
  EXPECT_FALSE(fs::exists(log_file())) << "the trigger started a Dravik";

  FocusedXClient editor;
  ASSERT_TRUE(editor.ready());
  BackgroundProcess app = start_ready_app(kAppOutput);
  const CommandResult started = trigger();
  ASSERT_EQ(started.exit_code, 0) << started.err;
  std::optional<fs::path> file;
  ASSERT_TRUE(wait_long([&] { return (file = recording_file(cache_dir() / "audio")).has_value(); }))
      << read_file(log_file());
  EXPECT_TRUE(play_file("micsink", root() / "speech.wav"));
  EXPECT_TRUE(wait_long([&] { return size_of(*file) > 16000 * 4; }));
  const CommandResult stopped = trigger();
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(editor.wait_for_pastes(1, kDeadline), std::vector<std::string>{kGeneratedTranscript})
      << report(editor, app);

  const CommandResult wrong =
      run_command({DRAVIK_EXECUTABLE, "--shortcut", "recording", "hold"}, kDeadline);
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.err.find("usage: dravik --shortcut"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace dravik::testing
