#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversation/pipeline.h"
#include "conversation/recording.h"
#include "platform/shell_api.h"
#include "records/events.h"
#include "state/app_state.h"

namespace dravik::testing {

// A desktop shell with no windows: the conversation listener only passes it on.
class NullShell final : public platform::Shell {
 public:
  void dispatch(std::function<void()> work) override { work(); }
  bool is_main_thread() const override { return true; }
  Status create_window(const platform::WindowOptions&) override { return Ok{}; }
  bool window_exists(const std::string&) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  void show(const std::string&) override {}
  void hide(const std::string&) override {}
  void set_focus(const std::string&) override {}
  void minimize(const std::string&) override {}
  void unminimize(const std::string&) override {}
  void close(const std::string&) override {}
  void center(const std::string&) override {}
  void set_size(const std::string&, platform::LogicalSize) override {}
  void set_min_size(const std::string&, platform::LogicalSize) override {}
  void set_position(const std::string&, platform::PhysicalPosition) override {}
  void set_resizable(const std::string&, bool) override {}
  void evaluate_script(const std::string&, std::string) override {}
  Result<platform::PhysicalPosition> inner_position(const std::string&) override {
    return make_error("no window");
  }
  Result<platform::PhysicalSize> inner_size(const std::string&) override {
    return make_error("no window");
  }
  Result<bool> is_minimized(const std::string&) override { return false; }
  Result<bool> is_visible(const std::string&) override { return false; }
  Result<std::vector<platform::MonitorInfo>> available_monitors() override {
    return std::vector<platform::MonitorInfo>{};
  }
  void add_window_event_handler(const std::string&, platform::WindowEventHandler) override {}
  void add_close_request_handler(const std::string&, platform::CloseRequestHandler) override {}
};

// Once per process: a private home, the state's handle, the event processor with a probe
// listener that keeps every event delivered, and the recordings folder.
void start_conversation_world();
std::filesystem::path test_recordings_folder();
NullShell& test_shell();

// The names of the events posted since the last call (a marker goes through the processor
// and everything delivered before it is returned), and the events themselves.
std::vector<Event> posted_events();
std::vector<std::string> names_of(const std::vector<Event>& events);

void set_state(const std::function<void(AppStateContext&)>& change);

// What the fake seams and the fake recorder were asked to do, in order.
struct PipelineCalls {
  std::vector<conversation::TranscriptionJob> transcriptions;
  std::vector<conversation::TransformationJob> transformations;
  std::vector<conversation::ToolCallJob> tool_calls;
  std::vector<conversation::FollowUpJob> follow_ups;
  std::vector<std::string> pastes;
  std::vector<std::string> copies;
  int screenshots = 0;
  int selected_text_reads = 0;
  std::optional<std::string> clipboard_error;  // set: copy_to_clipboard fails with it
  std::size_t total() const {
    return transcriptions.size() + transformations.size() + tool_calls.size() +
           follow_ups.size() + pastes.size() + copies.size() + screenshots + selected_text_reads;
  }
};

// Fills every pipeline entry with a fake that writes into `calls` (and the test's state).
void install_fake_pipeline(PipelineCalls& calls);

// The fake recording thread: keeps the commands it received and answers Stop as told.
struct FakeRecorder {
  enum class StopAnswer { NotRecorded, Mixed, MixFailed, NoMixReport };
  std::mutex mutex;
  std::vector<conversation::RecordingCommand> commands;
  StopAnswer stop_answer = StopAnswer::NotRecorded;
  std::optional<std::filesystem::path> mixed_file;  // for Mixed

  static FakeRecorder& shared();
  // The commands received since the last call. A Stop of its own goes through the channel
  // first, so every command sent before the call has arrived.
  std::vector<conversation::RecordingCommand> take();
};

// The fixture of the listener tests: a fresh state in Idle with three personas, a
// transcription and a conversation model, and the fake seams.
class ConversationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_conversation_world(); }
  void SetUp() override;
  void TearDown() override;

  // Delivers one event to the listener on this thread.
  Status deliver(Event event);
  AppStateContext state() const;

  PipelineCalls calls;
};

Persona make_persona(const std::string& id, const std::string& voice_command = "");
ConversationTextMessage text_message(const std::string& role, const std::string& text);

}  // namespace dravik::testing
