#pragma once

// The one long-lived thread that runs transcriptions, one after another. Only it touches the
// loaded whisper model, so that whisper.cpp's worker threads, buffers and allocator arena stay
// warm from one dictation to the next, and no other thread ever waits for an inference.

#include <functional>

namespace dravik::models {

// Queues `work` behind what is queued already, starting the thread on first use. Never waits.
void post_transcription_work(std::function<void()> work);

// Whether the caller runs on that thread.
bool on_transcription_worker();

}  // namespace dravik::models
