/*
 * Records dictations on one long-lived thread that owns the microphone stream, the system audio
 * capture and the file paths. start_recording, stop_recording and cancel_recording only queue
 * commands on a RecordingChannel; run_recording_thread takes them in order and hands each to its
 * Recorder. The microphone's callbacks queue commands too, tagged with the recording's serial so
 * that late ones are ignored. A Stop answers through its StopReport, first when the files are
 * closed and again when the mix is settled. start_recording has to come first, since it creates
 * the channel and the thread.
 */
#include "conversation/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "audio/combine.h"
#include "audio/loopback_capture.h"
#include "audio/microphone.h"
#include "audio/sound_cues.h"
#include "audio/system_audio.h"
#include "audio/wav_writer.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "conversation/generation.h"
#include "conversation/log.h"
#include "log/trace.h"
#include "records/app_error.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

namespace fs = std::filesystem;

// The holder of the recording thread's sending end; empty until the first recording starts
// and never emptied again. Never held together with the state lock.
struct ConversationProcessor {
  std::mutex mutex;
  std::shared_ptr<RecordingChannel> sender;
  RecordingThreadBody body = run_recording_thread;
};

ConversationProcessor& conversation_processor() {
  static ConversationProcessor processor;
  return processor;
}

struct RecordingsFolder {
  std::mutex mutex;
  std::optional<fs::path> folder;
};

RecordingsFolder& folder_holder() {
  static RecordingsFolder holder;
  return holder;
}

// Returns a copy of the pointer, so the caller sends without holding the processor's lock. Null
// until the first recording has started the thread.
std::shared_ptr<RecordingChannel> command_sender() {
  std::lock_guard lock(conversation_processor().mutex);
  return conversation_processor().sender;
}

// The test and the launch share one lock, so two callers cannot start two threads. As the sender
// is never cleared, a thread that has ended is not started again.
void ensure_recording_thread() {
  ConversationProcessor& processor = conversation_processor();
  std::lock_guard lock(processor.mutex);
  if (processor.sender) return;
  processor.sender = std::make_shared<RecordingChannel>();
  if (!launch_detached(processor.body, RecordingReceiver(processor.sender))) {
    fatal("failed to spawn thread");
  }
}

// Counts whole seconds only, so two recordings can get the same stamp; create_recording_file tells
// them apart.
std::string local_time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

void report_to_user(std::string message) {
  update_state([&](AppStateContext& state) { state.errors.push_back(new_app_error(message)); });
}

void hand_on_block(std::vector<std::int16_t> block) {
  (void)notify_audio_listeners(std::move(block));
}

void log_input_stream_error(const std::string& error) {
  conversation_log().error("an error occurred on the input audio stream: {}", error);
}

// Called on the microphone's own thread, which must not wait for the state or the sound
// server: the recording thread takes it from here.
void tell_recording_thread(RecordingCommand command) {
  // With no channel yet, or a closed one, the command is dropped: a callback has nobody to report
  // the failure to.
  if (std::shared_ptr<RecordingChannel> sender = command_sender()) {
    (void)sender->send(std::move(command));
  }
}

constexpr const char* kMicrophoneStopped =
    "The microphone stopped during the recording. What was recorded until then is kept and "
    "transcribed.";
constexpr const char* kNoSoundServer =
    "Dictation needs the sound server (PulseAudio or PipeWire), and none is running. Start it and "
    "try again.";

// The writer's own error goes only to the log; the short text returned here is what
// Recorder::start shows the user.
Result<audio::SharedWavWriter> create_recording_wav_writer(const fs::path& path) {
  auto writer = audio::create_wav_writer(path, audio::kRecordingSampleRate);
  if (!writer) {
    conversation_log().error("Error creating WavWriter: {}", writer.error());
    return make_error("Failed to create WavWriter");
  }
  return std::move(*writer);
}

// What the recording thread holds between commands; only the thread touches it.
struct Recorder {
  std::unique_ptr<platform::RecordStream> microphone;
  std::optional<loopback_capture::LoopbackCapture> loopback;
  // Both paths are set only while a recording with system audio is under way, and stop mixes only
  // when it finds both.
  std::optional<fs::path> input_file;
  std::optional<fs::path> output_file;
  std::uint64_t recording = 0;  // counts the Starts
  Generation generation = 0;    // the current recording's dictation
  bool failure_told = false;    // the user heard why the current recording ended

  // Closing the stream and releasing the capture end their callbacks, whose writers are the
  // last references: both files are complete afterwards.
  void close_streams() {
    microphone.reset();
    if (loopback) {
      (void)loopback_capture::pause_loopback_capture(*loopback);
      loopback.reset();
    }
  }

  // The stream becomes `microphone` only after play has succeeded. On a failure before that the
  // local handles are released and `microphone` stays null, which the other methods read as
  // nothing being recorded.
  Status open_microphone(const recording_command::Start& start) {
    auto device = audio::find_input_device(start.input_device);
    if (!device) return make_error(device.error());
    auto writer = create_recording_wav_writer(start.file_path);
    if (!writer) return make_error(writer.error());
    // Copied into the callbacks, because a command they queue may be taken up only after a later
    // Start has raised the counter.
    const std::uint64_t serial = recording;
    const std::string folder = start.file_path.parent_path().string();
    auto stream = audio::start_microphone_stream(
        *device, std::move(*writer),
        [serial, live = false](std::vector<std::int16_t> block) mutable {
          hand_on_block(std::move(block));
          // The exchange yields false for the first block alone, so the mark and the command go
          // out once per stream.
          if (!std::exchange(live, true)) {
            trace_mark("dictation.microphone_live");
            tell_recording_thread(recording_command::MicrophoneLive{serial});
          }
        },
        [serial](const std::string& error) {
          log_input_stream_error(error);
          tell_recording_thread(recording_command::MicrophoneFailed{serial, kMicrophoneStopped});
        },
        [serial, folder](const std::string& error) {
          tell_recording_thread(recording_command::MicrophoneFailed{
              serial, fmt::format("The recording stopped: its file in {} could not be written "
                                  "({}). What was recorded until then is kept and transcribed.",
                                  folder, error)});
        });
    if (!stream) return make_error(stream.error());
    if (Status played = (*stream)->play(); !played) return played;
    microphone = std::move(*stream);
    return Ok{};
  }

  // Runs only once the microphone is open. A failure to create the writer or the capture is logged
  // and returns early, and the dictation goes on with the microphone alone.
  void open_loopback() {
    const fs::path output = sibling_recording(*input_file, "_output");
    output_file = output;  // remembered before its writer exists, so Stop tries the mix
    say(fmt::format("Recording output file path: {}", output.string()));
    auto writer = audio::create_wav_writer(output);
    if (!writer) {
      conversation_log().warn("Failed to create WAV writer for system audio: {}", writer.error());
      return;
    }
    auto context = std::make_shared<audio::SystemAudioCallbackContext>();
    context->writer = std::move(*writer);
    context->on_audio_block = hand_on_block;
    auto callback = std::make_shared<loopback_capture::SharedLoopbackCallback>();
    callback->callback = [context](std::vector<std::vector<float>> channels, std::uint32_t rate) {
      audio::on_system_audio_data(*context, std::move(channels), rate);
    };
    // Leaves the callback as the only holder of the context, so that releasing the capture also
    // releases the writer.
    context.reset();
    auto capture = loopback_capture::create_loopback_capture(std::move(callback));
    if (!capture) {
      conversation_log().warn("Failed to create system audio stream with loopcap: {}",
                              capture.error());
      return;
    }
    (void)loopback_capture::start_loopback_capture(*capture);
    loopback = std::move(*capture);
    conversation_log().info("Successfully started system audio recording using loopcap to: {}",
                            output.string());
  }

  void start(const recording_command::Start& start) {
    close_streams();  // a recording still running ends unmixed, its files stay
    // Raised before open_microphone copies it. After a second Start it is 2, and a
    // MicrophoneFailed still queued with serial 1 no longer matches.
    ++recording;
    generation = start.generation;
    failure_told = false;
    input_file = start.file_path;
    // Without this, a recording that takes no system audio could be mixed with the output file of
    // the one before.
    output_file.reset();
    // After a failure input_file stays set but output_file is empty, so a following Stop reports
    // NotRecorded.
    if (Status opened = open_microphone(start); !opened) {
      conversation_log().error("Failed to record input audio: {}", opened.error());
      report_to_user("Could not record from the microphone: " + opened.error());
      return;
    }
    // The start cue waits for the microphone's first block (`microphone_live`): its stream then
    // never holds up the recording's.
    if (start.record_output_audio) open_loopback();
  }

  void microphone_live(const recording_command::MicrophoneLive& live) {
    // The command may be taken up after its stream was closed or replaced; the cue would then
    // announce a recording that is not running.
    if (live.recording == recording && microphone) audio::play_start_cue();
  }

  // The listener ends the dictation as if the user had: Stop closes the files, and the
  // hand-over transcribes what they hold.
  void microphone_failed(const recording_command::MicrophoneFailed& failed) {
    // Drops the failure of an earlier recording, one that arrives after the microphone was closed,
    // and a second one for the same recording, such as a stream error after a write error.
    if (failed.recording != recording || !microphone || failure_told) return;
    failure_told = true;
    // The event posted next carries this recording's generation, so post_result drops it when a
    // reset or a new dictation has come in between.
    report_to_user(failed.message);
    (void)post_result(generation, events::StopListening{});
  }

  void stop(StopReport& report) {
    // Has to come before close_streams, which empties `microphone`; a Stop with no open microphone
    // plays no cue.
    if (microphone) audio::play_stop_cue();
    close_streams();
    // Told before the mixing starts, so that whoever needs only the closed files does not wait for
    // the mix.
    report.files_closed();
    if (input_file && output_file) {
      const fs::path mixed = sibling_recording(*input_file, "_combined");
      Status combined = audio::combine_audio_files(*input_file, *output_file, mixed,
                                                   audio::EchoCancellationMode::Advanced);
      if (combined) {
        conversation_log().info("Successfully combined audio files into: {}", mixed.string());
        report.mix_done(StopReport::Mix::Mixed, mixed);
      } else {
        conversation_log().warn("Failed to combine audio files: {}", combined.error());
        report.mix_done(StopReport::Mix::Failed, std::nullopt);
      }
    } else {
      // Also the answer to a Stop with nothing recorded. Each branch calls mix_done, so a waiter
      // is not left to run into its deadline.
      report.mix_done(StopReport::Mix::NotRecorded, std::nullopt);
    }
    // With the paths cleared, a repeated Stop reports NotRecorded instead of mixing the same files
    // again.
    input_file.reset();
    output_file.reset();
  }

  // Forgets the paths but deletes nothing: what was written stays in the folder. There is no cue
  // and no report.
  void cancel() {
    close_streams();
    input_file.reset();
    output_file.reset();
  }
};

// Joins the lambdas into one visitor, and overload resolution picks the one for the command's
// type. A new command type without a lambda of its own makes std::visit fail to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void StopReport::files_closed() {
  std::lock_guard lock(mutex_);
  files_closed_ = true;
  changed_.notify_all();
}

// Sets files_closed_ as well, so both kinds of waiter are released. The outcome and the path
// change under one lock, before the wake-up, so a caller back from wait_mix_done sees them
// together.
void StopReport::mix_done(Mix mix, std::optional<fs::path> mixed_file) {
  std::lock_guard lock(mutex_);
  files_closed_ = true;
  mix_done_ = true;
  mix_ = mix;
  mixed_file_ = std::move(mixed_file);
  changed_.notify_all();
}

// False means the deadline passed with the files still open. The condition is tested before
// waiting, so a report made earlier is not missed.
bool StopReport::wait_files_closed(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return files_closed_; });
}

bool StopReport::wait_mix_done(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return mix_done_; });
}

// Tells the outcome only after wait_mix_done has returned true; before that, mix_done has not set
// it.
StopReport::Mix StopReport::mix() const {
  std::lock_guard lock(mutex_);
  return mix_;
}

// Recorder::stop passes a path only with Mix::Mixed, so this is empty after a failed mix or when
// there was nothing to mix.
std::optional<fs::path> StopReport::mixed_file() const {
  std::lock_guard lock(mutex_);
  return mixed_file_;
}

// The queue has no upper limit, so a sender never waits for the recording thread to catch up. A
// closed channel is the one error.
Status RecordingChannel::send(RecordingCommand command) {
  std::lock_guard lock(mutex_);
  if (closed_) return make_error("sending on a closed channel");
  queue_.push_back(std::move(command));
  ready_.notify_one();
  return Ok{};
}

std::optional<RecordingCommand> RecordingChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  // Tests the queue and not closed_: with two commands waiting at close, the next two calls still
  // return them and the third returns none.
  if (queue_.empty()) return std::nullopt;
  RecordingCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

void RecordingChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

// Takes effect only before the first start_recording, which reads the body once when it launches
// the thread.
void set_recording_thread_body(RecordingThreadBody body) {
  std::lock_guard lock(conversation_processor().mutex);
  conversation_processor().body = std::move(body);
}

// Runs until the channel is closed and drained. Stop mixes on this thread, so a Start queued
// behind it waits until the mix is done.
void run_recording_thread(RecordingReceiver receiver) {
  Recorder recorder;
  while (std::optional<RecordingCommand> command = receiver.receive()) {
    std::visit(
        Overloaded{
            [&](const recording_command::Start& start) { recorder.start(start); },
            [&](const recording_command::Stop& stop) { recorder.stop(*stop.report); },
            [&](const recording_command::Cancel&) { recorder.cancel(); },
            [&](const recording_command::MicrophoneFailed& failed) {
              recorder.microphone_failed(failed);
            },
            [&](const recording_command::MicrophoneLive& live) { recorder.microphone_live(live); },
        },
        *command);
  }
  // The channel may close in the middle of a recording; this ends the streams so that their files
  // are completed.
  recorder.cancel();
}

void set_recordings_folder(fs::path folder) {
  std::lock_guard lock(folder_holder().mutex);
  folder_holder().folder = std::move(folder);
}

fs::path recordings_folder() {
  std::lock_guard lock(folder_holder().mutex);
  // set_recordings_folder must have run before the first recording; a missing folder setting ends
  // the process.
  if (!folder_holder().folder) fatal("Failed to get cache dir");
  return *folder_holder().folder;
}

Result<fs::path> create_recording_file(const fs::path& folder) {
  const std::string stamp = local_time_stamp();
  // The first try has no number: a second recording within the same second ends in "_2.wav", a
  // third in "_3.wav".
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? fmt::format("recording_{}.wav", stamp)
                                    : fmt::format("recording_{}_{}.wav", stamp, n);
    const fs::path path = folder / name;
    // O_EXCL makes the test for an existing file and its creation one step, so two callers cannot
    // get the same name. Mode 0600 keeps the recording to its owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      // The empty file stays in place and holds the name until the recorder opens its writer on
      // that path.
      return path;
    }
    // Only a taken name leads to the next number; anything else, such as a missing folder, would
    // fail for each number and loop forever.
    if (errno != EEXIST) {
      return make_error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
  }
}

// "recording_x.wav" with "_output" becomes "recording_x_output.wav" in the same folder.
fs::path sibling_recording(const fs::path& input, const char* suffix) {
  return input.parent_path() / (input.stem().string() + suffix + input.extension().string());
}

// Returns Ok also when there is no sound server or no file: the user has been told, and the state
// does not become Listening. An error means that the recording thread no longer takes commands.
Status start_recording() {
  ensure_recording_thread();
  if (Status server = platform::connect_sound_server(); !server) {
    conversation_log().error("Failed to record input audio: {}", server.error());
    report_to_user(kNoSoundServer);
    return Ok{};
  }
  // One snapshot supplies both the persona's setting and the input device, so they belong to the
  // same moment.
  const AppStateContext state = get_state();
  const bool record_output_audio =
      state.active_persona && state.active_persona->record_output_audio;

  auto file = create_recording_file(recordings_folder());
  if (!file) {
    conversation_log().error("Failed to create the recording file: {}", file.error());
    report_to_user("Could not create the recording file: " + file.error());
    return Ok{};
  }
  say(fmt::format("file_path: {}", file->string()));
  // Done before Start is queued, so the state is already Listening when the recorder posts a
  // StopListening for a failing microphone.
  update_state([&](AppStateContext& live) {
    live.conversation_context.current_audio_file_path = to_valid_utf8(file->string());
    live.conversation_context.state = ConversationState::Listening;
  });
  std::shared_ptr<RecordingChannel> sender = command_sender();
  if (!sender) fatal("Failed to send start command");
  // Ties the recording to the generation current now; once that moves on, a StopListening from
  // this recording is dropped.
  return sender->send(recording_command::Start{*file, state.input_device, record_output_audio,
                                               current_generation()});
}

// Returns as soon as the command is queued. The files may still be open then, so the caller has to
// wait on the report before reading them.
Result<std::shared_ptr<StopReport>> stop_recording() {
  std::shared_ptr<RecordingChannel> sender = command_sender();
  // No sender means that no recording was ever started, which breaks the order of calls and ends
  // the process.
  if (!sender) fatal("Failed to send stop command");
  auto report = std::make_shared<StopReport>();
  if (Status sent = sender->send(recording_command::Stop{report}); !sent) {
    return make_error(sent.error());
  }
  return report;
}

// Does not wait either: the streams may still be running when this returns, and no report tells
// when they have closed.
Status cancel_recording() {
  std::shared_ptr<RecordingChannel> sender = command_sender();
  if (!sender) fatal("Failed to send cancel command");
  return sender->send(recording_command::Cancel{});
}

}  // namespace dravik::conversation
