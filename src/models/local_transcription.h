#pragma once

// Speech to text on this machine with whisper.cpp, on the transcription worker. The model and
// its inference state stay loaded between dictations: loading costs more than a short
// dictation's inference, and a fresh state would allocate and fault in its buffers again.
// whisper.cpp clears a state's results and text context at the start of every run, so each
// transcript is still independent of the ones before it.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/languages.h"

namespace dravik::models {

// The least number of samples worth transcribing: 1.25 s of 16 kHz audio.
inline constexpr std::size_t kMinimumSamples = 20000;

// Transcribes a 16 kHz mono 32-bit float WAV file with the cached model file of `model_id`
// and the dictionary of the state as glossary prompt. Runs on the transcription worker; a
// caller on another thread waits for it there.
Result<std::string> transcribe_locally(const std::string& audio_path, Language language,
                                       const std::string& model_id);

// "Glossary: alpha, beta"
std::string glossary_prompt(const std::vector<std::string>& dictionary);

// Makes the loaded model that of the chosen transcription model, in the background on the
// transcription worker: loads it when it is a local model whose file is cached (unless it is
// loaded already), and releases the loaded model otherwise. Never waits.
void prepare_whisper_model(std::optional<std::string> model_id);

// Sets ggml's CPU back end up for the process: its tables, and an OpenMP setting that it writes
// into the environment. Call it before the first thread starts: glibc's setenv frees the array
// that a getenv on another thread may be reading.
void prepare_local_transcription();

// Sends whisper.cpp's and ggml's log lines to our log instead of the terminal.
void route_whisper_log();

}  // namespace dravik::models
