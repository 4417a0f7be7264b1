/*
 * Moves a stopped recording on to transcription in two steps. The first checks that a model, a
 * transcriber and a microphone file are there, sets the conversation to Transcribing and passes on
 * the job with the stop report. The second runs later with that job: it waits on the report and
 * picks the combined file when it is mixed and large enough, otherwise the microphone file.
 */
#include "conversation/transcription_handover.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "conversation/log.h"
#include "log/trace.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kMixWait = std::chrono::seconds(3);
// The microphone file closes within milliseconds of Stop; this only bounds a stuck device.
constexpr auto kCloseWait = std::chrono::seconds(3);
// The size must exceed this: a file of exactly 1000 bytes is not ready, one of 1001 is.
constexpr std::uintmax_t kReadyBytes = 1000;

// A missing or unreadable file sets the error code instead of throwing, and so counts as not
// ready.
bool is_ready(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return !error && size > kReadyBytes;
}

// The two waits run one after the other, so a mix that never finishes and files that never close
// cost about six seconds together. Running out of time is not an error: the microphone file is
// returned either way.
std::string choose_file(const StopReport& report, const std::string& microphone_file) {
  const bool mix_done = report.wait_mix_done(Clock::now() + kMixWait);
  if (mix_done && report.mix() == StopReport::Mix::NotRecorded) {
    say(fmt::format(
        "Persona doesn't have combined audio enabled, using input file for transcription: {}",
        microphone_file));
    return microphone_file;
  }
  if (mix_done && report.mix() == StopReport::Mix::Mixed) {
    std::optional<fs::path> mixed = report.mixed_file();
    if (mixed && is_ready(*mixed)) {
      say(fmt::format("Using combined audio file for transcription: {}", mixed->string()));
      return mixed->string();
    }
  }
  say(fmt::format("Combined file not ready within timeout, using input file for transcription: {}",
                  microphone_file));
  if (!report.wait_files_closed(Clock::now() + kCloseWait)) {
    conversation_log().warn("The recording's files were not closed in time: {}", microphone_file);
  }
  return microphone_file;
}

}  // namespace

HandoverResult start_transcription(std::shared_ptr<const StopReport> report,
                                   Generation generation) {
  // One snapshot supplies the model, file and language, so the job's values belong together even
  // if the settings change meanwhile.
  const AppStateContext state = get_state();
  if (!state.transcription_model) return HandoverResult::NoTranscriptionModel;
  auto& start_thread = conversation_pipeline().start_transcription_thread;
  if (!start_thread) return HandoverResult::Unavailable;
  const std::optional<std::string>& microphone_file =
      state.conversation_context.current_audio_file_path;
  if (!microphone_file) fatal("Failed to get current audio file path");

  // The checks above come first, so a refused hand-over leaves the state as it was. The state
  // changes before the job starts, so the job does not run under the earlier state.
  update_state([](AppStateContext& live) {
    live.conversation_context.state = ConversationState::Transcribing;
  });
  trace_mark("dictation.transcribing");
  start_thread(TranscriptionJob{generation, *state.transcription_model, *microphone_file,
                                state.language, std::move(report)});
  return HandoverResult::Started;
}

std::string transcription_audio_file(const TranscriptionJob& job) {
  // Without a stop report there is nothing to wait for, and the path in the job is used as it is.
  if (!job.stop_report) return job.audio_path;
  return choose_file(*job.stop_report, job.audio_path);
}

}  // namespace dravik::conversation
