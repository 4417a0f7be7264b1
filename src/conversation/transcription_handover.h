#pragma once

// The hand-over from a stopped recording to transcription: choose the file, move the
// conversation to Transcribing and start the transcription thread.

#include <memory>

#include "conversation/pipeline.h"
#include "conversation/recording.h"

namespace dravik::conversation {

enum class HandoverResult {
  Started,
  NoTranscriptionModel,  // nothing was changed
  Unavailable,           // no transcriber in this build; nothing was changed
};

// Moves the conversation to Transcribing and hands the job on at once: the waits for the
// recording's files happen on the transcription thread, never on the event processor's task.
HandoverResult start_transcription(std::shared_ptr<const StopReport> report, Generation generation);

// The file to transcribe, on the transcription thread: waits for Stop's report, at most 3 s
// for the mix (when the recording had output audio), then takes the microphone file, which is
// always closed before it is handed on.
std::string transcription_audio_file(const TranscriptionJob& job);

}  // namespace dravik::conversation
