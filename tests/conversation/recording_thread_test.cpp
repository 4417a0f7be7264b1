// The real recording thread, driven through the conversation listener, against the test
// PulseAudio daemon (speech from espeak-ng played into the microphone's sink) and Debian's
// ffmpeg for the mix. Transcription and transformation are fakes that keep their jobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "audio/sound_cues.h"
#include "conversation/conversation_listener.h"
#include "conversation/recording.h"
#include "conversation/transcription_handover.h"
#include "conversation_world.h"
#include "log/modules.h"
#include "platform/pulse/audio_device.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/audio_analysis.h"
#include "support/event_probe.h"
#include "support/log_capture.h"
#include "support/output_recording.h"
#include "support/pulse_server.h"
#include "support/small_disk.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::testing {
namespace {

using namespace std::chrono_literals;
using State = ConversationState;

struct AudioBlocks {
  std::mutex mutex;
  std::size_t count = 0;
};

AudioBlocks& blocks() {
  static AudioBlocks b;
  return b;
}

std::filesystem::path& recordings() {
  static std::filesystem::path folder;
  return folder;
}

// Once per process: a private home, the PulseAudio daemon, the state and the processor.
void start_world() {
  static bool started = false;
  if (started) return;
  started = true;
  static TempHome* home = new TempHome();
  PulseServer::shared();
  recordings() = home->root() / "home/.cache/app.ovrant.dravik/audio";
  std::filesystem::create_directories(recordings());
  conversation::set_recordings_folder(recordings());
  set_state_app_handle(test_shell());
  start_event_processor(test_shell());
  // What the recording thread posts is delivered by the tests themselves, on their thread.
  add_event_probe();
  add_audio_listener([](std::vector<std::int16_t>) -> Status {
    std::lock_guard lock(blocks().mutex);
    ++blocks().count;
    return Ok{};
  });
}

// The record streams reading the microphone "mic" or the speakers' monitor now (pactl's source
// outputs; the daemon's own remap of the microphone's sink is not counted).
int readers() {
  CommandResult sources = PulseServer::shared().pactl({"list", "short", "sources"});
  std::vector<std::string> watched;
  std::istringstream source_lines(sources.out);
  for (std::string line; std::getline(source_lines, line);) {
    std::istringstream fields(line);
    std::string index, name;
    fields >> index >> name;
    if (name == "mic" || name == "speaker.monitor") watched.push_back(index);
  }
  CommandResult listed = PulseServer::shared().pactl({"list", "short", "source-outputs"});
  std::istringstream lines(listed.out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, source;
    fields >> index >> source;
    count += std::count(watched.begin(), watched.end(), source) > 0 ? 1 : 0;
  }
  return count;
}

std::size_t audio_blocks() {
  std::lock_guard lock(blocks().mutex);
  return blocks().count;
}

// Whether an error shown to the user contains every one of `parts`.
bool shows_error(std::initializer_list<std::string> parts) {
  for (const AppError& error : get_state().errors) {
    if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
          return error.message.find(part) != std::string::npos;
        })) {
      return true;
    }
  }
  return false;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Waits for the recording thread's word that the dictation ended by itself.
std::optional<Event> wait_for_stop_listening() {
  return wait_for_probed_event(
      [](const Event& event) { return std::holds_alternative<events::StopListening>(event); });
}

// Brings the killed daemon back when the test ends, however it ends.
struct DaemonBackAtEnd {
  ~DaemonBackAtEnd() {
    if (PulseServer::shared().pactl({"info"}).exit_code == 0) return;
    PulseServer::shared().restart();
  }
};

class RecordingThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_world(); }

  void SetUp() override {
    ASSERT_TRUE(PulseServer::shared().running()) << PulseServer::shared().error();
    AppStateContext base = default_app_state_context();
    base.transcription_model = "whisper-small";
    base.conversation_model = "gpt-4.1-mini";
    base.active_persona.reset();
    update_state([&](AppStateContext& s) { s = base; });
    install_fake_pipeline(calls);
    // Nothing of an earlier test still records.
    ASSERT_TRUE(wait_until([] { return readers() == 0; }));
  }
  void TearDown() override { conversation::conversation_pipeline() = {}; }

  Status deliver(const Event& event) {
    return conversation::handle_conversation_event(event, test_shell());
  }

  // Starts a dictation and waits until the microphone delivers (and the loopback, if asked).
  std::filesystem::path start(int streams) {
    const std::size_t before = audio_blocks();
    EXPECT_TRUE(deliver(events::ActionRecording{}).ok());
    EXPECT_TRUE(wait_until([&] { return readers() == streams; })) << "streams: " << readers();
    EXPECT_TRUE(wait_until([&] { return audio_blocks() > before + 5; })) << "no audio arrives";
    AppStateContext s = get_state();
    EXPECT_EQ(s.conversation_context.state, State::Listening);
    return s.conversation_context.current_audio_file_path.value_or("");
  }

  PipelineCalls calls;
  TempDir dir;
};

TEST_F(RecordingThreadTest, TheRecordingHoldsTheSpeechSpokenIntoTheMicrophone) {
  const auto speech_file = make_speech(dir.path(), "Dictation test, one two three.");
  ASSERT_FALSE(speech_file.empty());
  const Sound speech = read_sound(speech_file);
  ASSERT_GT(speech.sample_rate, 0);

  const std::filesystem::path microphone = start(1);
  ASSERT_TRUE(play_file("micsink", speech_file));
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());

  ASSERT_EQ(calls.transcriptions.size(), 1u);
  EXPECT_EQ(conversation::transcription_audio_file(calls.transcriptions[0]), microphone.string());
  EXPECT_EQ(get_state().conversation_context.state, State::Transcribing);
  EXPECT_EQ(dravik::testing::file_mode(microphone), 0600u);
  EXPECT_FALSE(std::filesystem::exists(conversation::sibling_recording(microphone, "_output")));
  // The hand-over waited for the file to be closed: it is complete as it is handed on.
  const Sound recorded = read_sound(microphone);
  ASSERT_EQ(recorded.sample_rate, 16000);
  ASSERT_EQ(recorded.channels, 1);
  EXPECT_GT(speech_correlation(speech, recorded), 0.9) << "the recording is the speech played";
  EXPECT_TRUE(wait_until([] { return readers() == 0; }));
}

// The start cue waits for the microphone's first block, so that its stream never holds up the
// microphone's opening; it still sounds at every start.
TEST_F(RecordingThreadTest, TheStartCueSoundsOnceTheMicrophoneDelivers) {
  KeepSinkRunning speaker("speaker", 44100);
  OutputRecording heard;
  ASSERT_TRUE(heard.wait_for_ms(200)) << "the output's monitor stalls";
  start(2);  // the microphone beside the recording of the output
  const float loudest =
      std::max(audio::kStartCue.first.amplitude, audio::kStartCue.second.amplitude);
  EXPECT_TRUE(heard.wait_for_sound_then_quiet(0.25f * loudest, 100)) << "no start cue";
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  EXPECT_TRUE(wait_until([] { return readers() == 1; }));
}

TEST_F(RecordingThreadTest, WithOutputAudioTheMixIsMadeAndHandedOver) {
  Persona meeting = make_persona("meeting");
  meeting.record_output_audio = true;
  update_state([&](AppStateContext& s) { s.active_persona = meeting; });
  const auto speech_file = make_speech(dir.path(), "Hello from the microphone.");
  ASSERT_FALSE(speech_file.empty());
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(write_sound(tone, make_tone(48000, 2, 880.0, 0.8, 0.5f)));

  const std::filesystem::path microphone = start(2);
  BackgroundProcess output = start_playing("speaker", tone);
  ASSERT_TRUE(play_file("micsink", speech_file));
  ASSERT_TRUE(output.wait_for_exit(10s).has_value());
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  ASSERT_EQ(calls.transcriptions.size(), 1u);
  // What the transcription worker takes, after its wait for the mix.
  const std::string chosen = conversation::transcription_audio_file(calls.transcriptions[0]);
  const auto waited = std::chrono::steady_clock::now() - stopped;

  const auto output_file = conversation::sibling_recording(microphone, "_output");
  const auto mixed = conversation::sibling_recording(microphone, "_combined");
  if (chosen != mixed.string()) {
    // A machine too busy to mix within the 3 s bound: then, and only then, the microphone file.
    EXPECT_EQ(chosen, microphone.string());
    EXPECT_GE(waited, 3s) << "the microphone file was taken before the bound";
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(mixed); }, 60s));
  }
  EXPECT_EQ(get_state().conversation_context.current_audio_file_path, microphone.string());
  for (const auto& file : {microphone, output_file, mixed}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(dravik::testing::file_mode(file), 0600u);
    const Sound sound = read_sound(file);
    EXPECT_EQ(sound.sample_rate, 16000);
    EXPECT_EQ(sound.channels, 1);
  }
  const Sound loopback = read_sound(output_file);
  EXPECT_GT(peak(loopback.samples), 0.2f) << "the output's tone was recorded";
  const Sound mix = read_sound(mixed);
  EXPECT_GT(peak(mix.samples), 0.05f);
}

TEST_F(RecordingThreadTest, CancelKeepsTheFilesAndTranscribesNothing) {
  const std::filesystem::path microphone = start(1);
  ASSERT_TRUE(deliver(events::ActionCloseRecordingWindow{}).ok());
  EXPECT_TRUE(wait_until([] { return readers() == 0; })) << "the microphone is closed";
  EXPECT_EQ(get_state().conversation_context.state, State::Idle);
  EXPECT_TRUE(calls.transcriptions.empty());
  ASSERT_TRUE(wait_until([&] { return read_sound(microphone).sample_rate == 16000; }))
      << "the file stays, complete";
}

TEST_F(RecordingThreadTest, ATypedMessageWhileListeningStopsTheMicrophone) {
  start(1);
  ASSERT_TRUE(deliver(events::ActionTextMessage{"typed instead"}).ok());
  ASSERT_EQ(calls.transformations.size(), 1u);
  EXPECT_TRUE(wait_until([] { return readers() == 0; })) << "the source has no reader afterwards";
  EXPECT_TRUE(calls.transcriptions.empty());
}

TEST_F(RecordingThreadTest, ANewRecordingAfterAResetGetsItsOwnFile) {
  const std::filesystem::path first = start(1);
  ASSERT_TRUE(deliver(events::ActionStartNewConversation{}).ok());
  ASSERT_TRUE(wait_until([] { return readers() == 0; }));
  const std::filesystem::path second = start(1);
  EXPECT_NE(first, second);
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  ASSERT_EQ(calls.transcriptions.size(), 1u);
  EXPECT_EQ(conversation::transcription_audio_file(calls.transcriptions[0]), second.string());
  EXPECT_EQ(read_sound(first).sample_rate, 16000) << "the first recording stays";
}

TEST_F(RecordingThreadTest, TheSoundServerDyingEndsTheDictationWithWhatWasRecorded) {
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(write_sound(tone, make_tone(48000, 1, 440.0, 5.0, 0.5f)));
  BackgroundProcess playing = start_playing("micsink", tone);
  clear_probed_events();
  const std::filesystem::path microphone = start(1);
  std::this_thread::sleep_for(700ms);
  DaemonBackAtEnd daemon_back;
  PulseServer::shared().kill();

  std::optional<Event> stopped = wait_for_stop_listening();
  ASSERT_TRUE(stopped) << "the dictation goes on without a microphone";
  ASSERT_TRUE(deliver(*stopped).ok());
  EXPECT_TRUE(shows_error({"The microphone stopped"}));
  ASSERT_EQ(calls.transcriptions.size(), 1u);
  EXPECT_EQ(conversation::transcription_audio_file(calls.transcriptions[0]), microphone.string());
  EXPECT_EQ(get_state().conversation_context.state, State::Transcribing);
  const Sound recorded = read_sound(microphone);
  EXPECT_EQ(recorded.sample_rate, 16000);
  EXPECT_GT(recorded.samples.size(), 16000u * 3 / 10) << "what was recorded before is kept";
  EXPECT_GT(peak(recorded.samples), 0.2f) << "the tone played into the microphone";

  // With no server a dictation is refused at once: no file, no listening.
  update_state([](AppStateContext& s) {
    s.conversation_context.state = State::Idle;
    s.errors.clear();
  });
  const auto files = files_in(recordings());
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  EXPECT_EQ(get_state().conversation_context.state, State::Idle);
  EXPECT_TRUE(shows_error({"sound server", "none is running"}));
  EXPECT_EQ(files_in(recordings()), files) << "no empty recording";

  // The server back: the next dictation records.
  ASSERT_TRUE(PulseServer::shared().restart());
  update_state([](AppStateContext& s) { s.errors.clear(); });
  BackgroundProcess playing_again = start_playing("micsink", tone);
  const std::filesystem::path next = start(1);
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  ASSERT_EQ(calls.transcriptions.size(), 2u);
  EXPECT_EQ(conversation::transcription_audio_file(calls.transcriptions[1]), next.string());
  EXPECT_TRUE(get_state().errors.empty());
  EXPECT_GT(peak(read_sound(next).samples), 0.2f);
}

TEST_F(RecordingThreadTest, AFullRecordingsFolderEndsTheDictationWithWhatWasWritten) {
  // Room for the header and about one and a half seconds: the second second does not fit.
  const auto small = dir / "small";
  SmallDisk disk(small, 96 * 1024);
  ASSERT_TRUE(disk.mounted());
  conversation::set_recordings_folder(small);
  struct FolderBack {
    ~FolderBack() { conversation::set_recordings_folder(recordings()); }
  } folder_back;
  LogCapture log(audio_log(), spdlog::level::trace);
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(write_sound(tone, make_tone(48000, 1, 440.0, 8.0, 0.5f)));
  BackgroundProcess playing = start_playing("micsink", tone);
  clear_probed_events();
  const std::filesystem::path microphone = start(1);

  std::optional<Event> stopped = wait_for_stop_listening();
  ASSERT_TRUE(stopped) << "the recording goes on into a full disk";
  ASSERT_TRUE(deliver(*stopped).ok());
  EXPECT_TRUE(shows_error({small.string(), "No space left on device"}));
  EXPECT_EQ(log.count("error", "Failed to write sample"), 1u);
  ASSERT_EQ(calls.transcriptions.size(), 1u);
  EXPECT_EQ(conversation::transcription_audio_file(calls.transcriptions[0]), microphone.string());
  const Sound recorded = read_sound(microphone);
  EXPECT_EQ(recorded.sample_rate, 16000);
  EXPECT_GE(recorded.samples.size(), 16000u) << "the audio written before the disk filled";
  EXPECT_GT(peak(recorded.samples), 0.2f);

  // Space again: the next dictation is not touched by the last one's failure.
  std::filesystem::remove(microphone);
  update_state([](AppStateContext& s) {
    s.conversation_context.state = State::Idle;
    s.errors.clear();
  });
  const std::filesystem::path next = start(1);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  ASSERT_EQ(calls.transcriptions.size(), 2u);
  EXPECT_EQ(conversation::transcription_audio_file(calls.transcriptions[1]), next.string());
  EXPECT_TRUE(get_state().errors.empty());
  EXPECT_GT(read_sound(next).samples.size(), 0u);
  EXPECT_EQ(log.count("error", "Failed to write sample"), 1u);
}

TEST_F(RecordingThreadTest, AMicrophoneThatCannotStartIsToldToTheUser) {
  // A monitor left as the default source is no microphone: there is no input device.
  PulseServer::shared().set_default_source("speaker.monitor");
  struct DefaultBack {
    ~DefaultBack() {
      PulseServer::shared().set_default_source("mic");
      EXPECT_TRUE(wait_until([] { return platform::default_input_device().ok(); }));
    }
  } default_back;
  ASSERT_TRUE(wait_until([] { return !platform::default_input_device().ok(); }));
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  EXPECT_TRUE(wait_until([] {
    return shows_error(
        {"Could not record from the microphone: Failed to get default input device"});
  }));
  EXPECT_EQ(readers(), 0);
}

}  // namespace
}  // namespace dravik::testing
