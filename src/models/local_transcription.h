#pragma once

// Speech to text on this machine with whisper.cpp. The model stays loaded between dictations
// (loading it costs more than a short dictation's inference); a fresh inference state per
// transcription keeps every transcript independent of the ones before it.

#include <string>
#include <vector>

#include "base/result.h"
#include "records/shortcuts.h"

namespace dravik::models {

// The least number of samples worth transcribing: 1.25 s of 16 kHz audio.
inline constexpr std::size_t kMinimumSamples = 20000;

// Transcribes a 16 kHz mono 32-bit float WAV file with the cached model file of `model_id`
// and the dictionary of the state as glossary prompt.
Result<std::string> transcribe_locally(const std::string& audio_path, Language language,
                                       const std::string& model_id);

// The same with the model file and glossary given, for callers that bypass the state.
Result<std::string> transcribe_with_model_file(const std::string& model_path,
                                               const std::string& audio_path, Language language,
                                               const std::vector<std::string>& dictionary);

// "Glossary: alpha, beta"
std::string glossary_prompt(const std::vector<std::string>& dictionary);

// Drops the loaded model (waits for a transcription that uses it).
void release_whisper_model();
// At exit: drops it unless a transcription is using it, which the exit does not wait for.
void release_idle_whisper_model();
// Drops it unless it is the file of `model_id`.
void release_whisper_model_unless(const std::string& model_id);

// Sends whisper.cpp's and ggml's log lines to our log instead of the terminal.
void route_whisper_log();

}  // namespace dravik::models
