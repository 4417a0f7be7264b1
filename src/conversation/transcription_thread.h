#pragma once

// One thread per dictation turns the recording into text and posts ActionTranscriptionSuccess
// or ActionTranscriptionError, unless a newer dictation or a reset has superseded it.

#include "conversation/pipeline.h"

namespace dravik::conversation {

void run_transcription_thread(TranscriptionJob job);

// Starts run_transcription_thread on a detached thread: the entry of the pipeline.
void start_transcription_thread(TranscriptionJob job);

}  // namespace dravik::conversation
