#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/pipeline.h"
#include "conversation/recording.h"
#include "platform/no_window_shell.h"
#include "records/events.h"
#include "state/app_state.h"

namespace dravik::testing {

// Once per process: a private home, the state's handle, the event processor with a probe
// listener that keeps every event delivered, and the recordings folder.
void start_conversation_world();
std::filesystem::path test_recordings_folder();
NoWindowShell& test_shell();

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
    return transcriptions.size() + transformations.size() + tool_calls.size() + follow_ups.size() +
           pastes.size() + copies.size() + screenshots + selected_text_reads;
  }
};

// Fills every pipeline entry with a fake that writes into `calls` (and the test's state).
void install_fake_pipeline(PipelineCalls& calls);

// The fake recording thread: keeps the commands it received and answers Stop as told.
struct FakeRecorder {
  // Later: Stop's report is kept for the test to answer with answer_later().
  enum class StopAnswer { NotRecorded, Mixed, MixFailed, NoMixReport, Later };
  std::mutex mutex;
  std::condition_variable kept;
  std::vector<conversation::RecordingCommand> commands;
  StopAnswer stop_answer = StopAnswer::NotRecorded;
  std::optional<std::filesystem::path> mixed_file;  // for Mixed and Later
  std::shared_ptr<conversation::StopReport> later;

  static FakeRecorder& shared();
  // Reports the kept Stop as mixed into `mixed_file`, once the recorder has received it.
  void answer_later();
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
  Status deliver(const Event& event);
  AppStateContext state() const;

  PipelineCalls calls;
};

Persona make_persona(const std::string& id, const std::string& voice_command = "");
ConversationTextMessage text_message(const std::string& role, const std::string& text);

// A binary file message as the pages send it: the header's length in four bytes (big-endian),
// the JSON header, then the file's bytes.
std::vector<std::uint8_t> file_message(std::string_view header, std::string_view file);

}  // namespace dravik::testing
