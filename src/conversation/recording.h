#pragma once

// The long-lived recording thread and the commands the conversation listener sends it. The
// thread owns the microphone stream, the optional loopback of the computer's audio output and
// the WAV files both write; it carries out one command at a time.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "conversation/pipeline.h"

namespace dravik::conversation {

// What Stop tells the hand-over: first that the microphone and system-audio files are closed,
// then how the mix ended. Whoever waits reads it through the waits below.
class StopReport {
 public:
  enum class Mix { NotRecorded, Mixed, Failed };

  void files_closed();
  void mix_done(Mix mix, std::optional<std::filesystem::path> mixed_file);

  // Each returns false when the deadline passed first.
  bool wait_files_closed(std::chrono::steady_clock::time_point deadline) const;
  bool wait_mix_done(std::chrono::steady_clock::time_point deadline) const;
  Mix mix() const;
  std::optional<std::filesystem::path> mixed_file() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool files_closed_ = false;
  bool mix_done_ = false;
  Mix mix_ = Mix::NotRecorded;
  std::optional<std::filesystem::path> mixed_file_;
};

namespace recording_command {
struct Start {
  std::filesystem::path file_path;          // the microphone file, already created (0600)
  std::optional<std::string> input_device;  // none: the default input device
  bool record_output_audio = false;
  Generation generation = 0;  // the dictation's, for what the thread posts about it
};
struct Stop {
  std::shared_ptr<StopReport> report;
};
struct Cancel {};
// From the microphone's own thread: the recording cannot go on (the sound server went away,
// the file cannot take more). The thread tells the user and ends the dictation, so that what
// was recorded until then is transcribed.
struct MicrophoneFailed {
  std::uint64_t recording = 0;  // which Start it is about: a late one for an earlier is dropped
  std::string message;          // for the user
};
// From the microphone's own thread: its first block has arrived, so the start cue can play
// without its stream setting up on the sound server while the microphone's opens.
struct MicrophoneLive {
  std::uint64_t recording = 0;  // which Start it is about
};
}  // namespace recording_command

using RecordingCommand =
    std::variant<recording_command::Start, recording_command::Stop, recording_command::Cancel,
                 recording_command::MicrophoneFailed, recording_command::MicrophoneLive>;

// The command channel: unbounded, first in first out, any number of senders, one receiver.
class RecordingChannel {
 public:
  // "sending on a closed channel" once the receiver has gone.
  Status send(RecordingCommand command);
  // Blocks for the next command; none once the channel is closed.
  std::optional<RecordingCommand> receive();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RecordingCommand> queue_;
  bool closed_ = false;
};

// The receiving end: closes the channel when it goes.
class RecordingReceiver {
 public:
  explicit RecordingReceiver(std::shared_ptr<RecordingChannel> channel)
      : channel_(std::move(channel)) {}
  ~RecordingReceiver() {
    if (channel_) channel_->close();
  }
  RecordingReceiver(RecordingReceiver&&) = default;
  RecordingReceiver& operator=(RecordingReceiver&&) = delete;
  std::optional<RecordingCommand> receive() { return channel_->receive(); }

 private:
  std::shared_ptr<RecordingChannel> channel_;
};

// The thread's body. Tests put a fake recorder in its place before the first start_recording.
using RecordingThreadBody = std::function<void(RecordingReceiver)>;
void set_recording_thread_body(RecordingThreadBody body);

// The real body: returns only when the channel is closed.
void run_recording_thread(RecordingReceiver receiver);

// The folder recordings and screenshots go to (the cache folder's "audio"), set once at
// start-up; every writer and reader of recordings takes it from here.
void set_recordings_folder(std::filesystem::path folder);
std::filesystem::path recordings_folder();

// Creates the next recording's microphone file, 0600, named "recording_{stamp}.wav" with the
// local time; a second recording in the same second gets "recording_{stamp}_2.wav" and so on.
Result<std::filesystem::path> create_recording_file(const std::filesystem::path& folder);

// The file beside `input` with "_output" or "_combined" after its stem.
std::filesystem::path sibling_recording(const std::filesystem::path& input, const char* suffix);

// Makes sure the thread exists, names the file, moves the conversation to Listening and sends
// Start. Without a sound server it tells the user and neither makes a file nor listens. The
// error is that of the send.
Status start_recording();
// Sends Stop; the report tells when the files are closed and the mix is done.
Result<std::shared_ptr<StopReport>> stop_recording();
// Sends Cancel: the recording ends, its files stay, nothing is mixed.
Status cancel_recording();

}  // namespace dravik::conversation
