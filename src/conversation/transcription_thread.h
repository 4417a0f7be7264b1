#pragma once

// Each dictation's recording is turned into text on the one long-lived transcription thread,
// which posts ActionTranscriptionSuccess or ActionTranscriptionError, unless a newer dictation
// or a reset has superseded the dictation.

#include "conversation/pipeline.h"

namespace dravik::conversation {

void run_transcription_thread(TranscriptionJob job);

// Queues run_transcription_thread on the transcription thread: the entry of the pipeline.
void start_transcription_thread(TranscriptionJob job);

}  // namespace dravik::conversation
