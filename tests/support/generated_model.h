#pragma once

// whisper.cpp model files made at test time, in the ggml layout the loader reads.
//
// The chained model has tiny dimensions and zero weights except the token embedding and one
// decoder layer whose feed-forward block maps each token of a fixed chain to the next one:
// start-of-transcript -> English, transcribe -> " Dravik" -> " hears" -> " you" -> end. Whatever
// the audio, it transcribes as kGeneratedTranscript, in about 40 ms.
//
// The tiny-size and base-size models have the dimensions of whisper's tiny and base models, an
// encoder of random F16 weights and the same chained decoder, which ends after the phrase: the
// encoder costs what a real model's does, and the transcript is still kGeneratedTranscript.

#include <filesystem>
#include <string>

namespace dravik::testing {

inline constexpr const char* kGeneratedTranscript = "Dravik hears you";

enum class GeneratedModel { Chained, TinySize, BaseSize };

std::string generated_model_bytes(GeneratedModel kind);
void write_generated_model(const std::filesystem::path& path, GeneratedModel kind);

// A 16 kHz mono 32-bit float WAV file of `samples` samples of a quiet tone.
void write_float_wav(const std::filesystem::path& path, std::size_t samples, int channels = 1);
// The same length in 16-bit integer samples.
void write_int16_wav(const std::filesystem::path& path, std::size_t samples);

}  // namespace dravik::testing
