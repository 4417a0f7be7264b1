#include "conversation/transcription_thread.h"

#include <fmt/format.h>

#include "base/thread.h"
#include "conversation/generation.h"
#include "conversation/log.h"
#include "conversation/service_transcription.h"
#include "conversation/transcription_handover.h"
#include "models/local_transcription.h"
#include "models/transcription_worker.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

Result<std::string> transcribe(const TranscriptionJob& job) {
  const std::optional<std::string> token = get_state().account_context.account.token;
  if (job.model_id == "use_mistral" || job.model_id == "use_openai") {
    llm::CancelToken cancel;
    GenerationCanceller watch(job.generation, cancel);
    if (job.model_id == "use_mistral") {
      return transcribe_with_service_voxtral(job.audio_path, token, cancel);
    }
    return transcribe_with_service_whisper(job.audio_path, token, job.language, cancel);
  }
  return models::transcribe_locally(job.audio_path, job.language, job.model_id);
}

}  // namespace

void run_transcription_thread(TranscriptionJob job) {
  job.audio_path = transcription_audio_file(job);
  // Superseded while its files were finishing: its result would be dropped, so do not make the
  // next dictation wait behind it.
  if (current_generation() != job.generation) return;
  Result<std::string> transcript = transcribe(job);
  Event result = transcript ? Event{events::ActionTranscriptionSuccess{std::move(*transcript)}}
                            : Event{events::ActionTranscriptionError{transcript.error()}};
  // A dictation reset or started anew while this one ran drops the result, also while it
  // still waits in the event queue.
  if (Status posted = post_result(job.generation, std::move(result)); !posted.ok()) {
    fatal(fmt::format("Failed to post the transcription result of {}: {}", job.audio_path,
                      posted.error()));
  }
}

void start_transcription_thread(TranscriptionJob job) {
  models::post_transcription_work(
      [job = std::move(job)]() mutable { run_transcription_thread(std::move(job)); });
}

}  // namespace dravik::conversation
