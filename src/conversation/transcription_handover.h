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

// Waits for Stop's report: at most 3 s for the mix (when the recording had output audio),
// then the microphone file, which is always closed before it is handed on. Runs on the
// event processor's task and holds it up while it waits.
HandoverResult start_transcription(const StopReport& report, Generation generation);

}  // namespace dravik::conversation
