/*
 * Gives the conversation tests a process-wide setup and, before each test, a known state with
 * fakes behind it. The fixture fills the pipeline with lambdas that log into its own `calls`,
 * while recording commands go through the channel to a fake recorder, which logs them and treats a
 * Stop as the test chose. The recorder's log and kept report pass between its thread and the
 * test's under one mutex. start_conversation_world() has to run before SetUp, which already uses
 * the channel and the event probe.
 */
#include "conversation_world.h"

#include <chrono>

#include "conversation/conversation_listener.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/event_probe.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"

namespace dravik::testing {
namespace {

// Empty until start_conversation_world() assigns it.
std::filesystem::path& folder() {
  static std::filesystem::path path;
  return path;
}

void run_fake_recorder(conversation::RecordingReceiver receiver) {
  FakeRecorder& fake = FakeRecorder::shared();
  while (auto command = receiver.receive()) {
    // Held from before the Stop is answered until the command is logged. take() wakes on the
    // answer and then locks this mutex, so it can't look at the log before its own Stop is in it.
    std::lock_guard lock(fake.mutex);
    if (auto* stop = std::get_if<conversation::recording_command::Stop>(&*command)) {
      using Mix = conversation::StopReport::Mix;
      switch (fake.stop_answer) {
        case FakeRecorder::StopAnswer::NotRecorded:
          stop->report->mix_done(Mix::NotRecorded, std::nullopt);
          break;
        case FakeRecorder::StopAnswer::Mixed:
          stop->report->mix_done(Mix::Mixed, fake.mixed_file);
          break;
        case FakeRecorder::StopAnswer::MixFailed:
          stop->report->mix_done(Mix::Failed, std::nullopt);
          break;
        case FakeRecorder::StopAnswer::NoMixReport:
          stop->report->files_closed();
          break;
        case FakeRecorder::StopAnswer::Later:
          // Nothing on this thread answers the report after this, so whoever waits on it waits
          // until answer_later() is called.
          fake.later = stop->report;
          fake.kept.notify_all();
          break;
      }
    }
    // Comes last because `stop` points into the command being moved.
    fake.commands.push_back(std::move(*command));
  }
}

}  // namespace

FakeRecorder& FakeRecorder::shared() {
  static FakeRecorder recorder;
  return recorder;
}

void FakeRecorder::answer_later() {
  std::unique_lock lock(mutex);
  // The wait releases the mutex so the recorder can store the report; the predicate also covers a
  // Stop that arrived before this call. On a timeout the ASSERT returns here, so the null `later`
  // is not dereferenced below.
  ASSERT_TRUE(kept.wait_for(lock, std::chrono::seconds(10), [&] { return later != nullptr; }))
      << "the recorder never received the Stop";
  // Emptying `later` makes the next call wait for a new Stop instead of answering this one twice.
  std::exchange(later, nullptr)->mix_done(conversation::StopReport::Mix::Mixed, mixed_file);
}

// Uses a Stop as a marker: after a Start, the log holds Start and Stop, and only the Start is
// returned. The Stop is answered according to `stop_answer`, so with Later in force the wait below
// runs into its ten seconds.
std::vector<conversation::RecordingCommand> FakeRecorder::take() {
  auto report = conversation::stop_recording();
  EXPECT_TRUE(report.ok());
  if (!report.ok()) return {};
  EXPECT_TRUE(
      (*report)->wait_files_closed(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  std::lock_guard lock(mutex);
  std::vector<conversation::RecordingCommand> taken = std::exchange(commands, {});
  EXPECT_FALSE(taken.empty());
  if (!taken.empty()) taken.pop_back();  // our own Stop
  return taken;
}

// Never deleted, so the state and the event processor, which are handed this shell, can use it
// until the process ends.
NoWindowShell& test_shell() {
  static NoWindowShell* shell = new NoWindowShell();
  return *shell;
}

std::filesystem::path test_recordings_folder() { return folder(); }

void start_conversation_world() {
  static bool started = false;
  if (started) return;
  // Set before the work, so a setup that fails halfway is not run a second time by the next suite.
  started = true;
  static TempHome* home = new TempHome();
  folder() = home->root() / "home/.cache/app.ovrant.dravik/audio";
  std::filesystem::create_directories(folder());
  conversation::set_recordings_folder(folder());
  // Has to precede start_recording() below, which brings the recording thread into being with this
  // body.
  conversation::set_recording_thread_body(run_fake_recorder);
  // A dictation begins only where a sound server runs.
  PulseServer::shared();
  set_state_app_handle(test_shell());
  start_event_processor(test_shell());
  add_event_probe();
  // The recording thread exists from here on, as it does once a dictation has begun.
  ASSERT_TRUE(conversation::start_recording().ok());
  // Throws away what start_recording() sent, so it doesn't show up in the first test's commands.
  FakeRecorder::shared().take();
}

std::vector<Event> posted_events() {
  EXPECT_TRUE(settle_probe()) << "the processor did not deliver the marker event";
  return take_probed_events();
}

std::vector<std::string> names_of(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& event : events) names.emplace_back(event_name(event));
  return names;
}

void set_state(const std::function<void(AppStateContext&)>& change) {
  update_state([&](AppStateContext& state) { change(state); });
}

// The lambdas hold `calls` by reference, so it must outlive them; TearDown() removes them before
// the fixture goes. Except for start_transformation they leave the state alone, so a test has to
// deliver the event that would follow.
void install_fake_pipeline(PipelineCalls& calls) {
  conversation::ConversationPipeline& p = conversation::conversation_pipeline();
  p.start_transcription_thread = [&calls](conversation::TranscriptionJob job) {
    calls.transcriptions.push_back(std::move(job));
  };
  // As the real one: the user's turn joins the conversation and the state becomes Transforming.
  p.start_transformation = [&calls](conversation::TransformationJob job) {
    update_state([&](AppStateContext& s) {
      s.conversation_context.pending_tool_call_ids.clear();
      s.conversation_context.state = ConversationState::Transforming;
      s.conversation_context.transcription_text = job.text;
      s.conversation_context.conversation.push_back(text_message("user", job.text));
    });
    // Moved only now, since the state update above still reads job.text.
    calls.transformations.push_back(std::move(job));
  };
  p.start_tool_call = [&calls](conversation::ToolCallJob job) {
    calls.tool_calls.push_back(std::move(job));
  };
  p.start_follow_up = [&calls](conversation::FollowUpJob job) {
    calls.follow_ups.push_back(std::move(job));
  };
  p.paste_on_main_thread = [&calls](std::string text) { calls.pastes.push_back(std::move(text)); };
  p.copy_to_clipboard = [&calls](const std::string& text) -> Status {
    // Logged before the error is looked at, so a copy that fails is counted too.
    calls.copies.push_back(text);
    if (calls.clipboard_error) return make_error(*calls.clipboard_error);
    return Ok{};
  };
  p.start_screenshot = [&calls] { ++calls.screenshots; };
  p.copy_selected_text = [&calls] { ++calls.selected_text_reads; };
}

Persona make_persona(const std::string& id, const std::string& voice_command) {
  Persona persona;
  persona.id = id;
  persona.name = "Persona " + id;
  persona.system_prompt = "You are " + id + ".";
  persona.voice_command = voice_command;
  return persona;
}

// `created_at` is the current time, so two messages with the same text can still differ there.
ConversationTextMessage text_message(const std::string& role, const std::string& text) {
  ConversationTextMessage message;
  message.role = role;
  message.content.push_back(llm::ChatCompletionMessageContentText{text});
  message.created_at = utc_now();
  return message;
}

void ConversationTest::SetUp() {
  calls = PipelineCalls{};
  AppStateContext base = default_app_state_context();
  base.personas_context.personas = {make_persona("a", "Hey Assistant"), make_persona("b"),
                                    make_persona("c")};
  base.active_persona.reset();
  base.transcription_model = "whisper-small";
  base.conversation_model = "gpt-4.1-mini";
  base.conversation_context.dictionary = {"Dravik"};
  base.errors.clear();
  // Replaces the whole state at once, so nothing an earlier test changed survives.
  update_state([&](AppStateContext& s) { s = base; });
  install_fake_pipeline(calls);
  // Must come before take(), whose own Stop would go unanswered if the last test had left Later
  // set.
  FakeRecorder::shared().stop_answer = FakeRecorder::StopAnswer::NotRecorded;
  FakeRecorder::shared().take();
  // Drops events posted by earlier tests or by the steps above, so a test sees just its own.
  posted_events();
}

// Drops the lambdas that refer to `calls` before the fixture holding it is destroyed.
void ConversationTest::TearDown() { conversation::conversation_pipeline() = {}; }

// Calls the handler directly instead of posting the event, so its Status comes back to the test.
Status ConversationTest::deliver(const Event& event) {
  return conversation::handle_conversation_event(event, test_shell());
}

AppStateContext ConversationTest::state() const { return get_state(); }

std::vector<std::uint8_t> file_message(std::string_view header, std::string_view file) {
  // The casts keep the low byte of each shift: a header of 300 bytes gives 0, 0, 1, 44.
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(header.size() >> 24),
                                   static_cast<std::uint8_t>(header.size() >> 16),
                                   static_cast<std::uint8_t>(header.size() >> 8),
                                   static_cast<std::uint8_t>(header.size())};
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

}  // namespace dravik::testing
