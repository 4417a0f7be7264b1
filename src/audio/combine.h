#pragma once

// Mixes the microphone and system-audio recordings into one 16 kHz mono file with FFmpeg.

#include <filesystem>
#include <string>
#include <string_view>

#include "audio/ffmpeg_runner.h"
#include "base/result.h"

namespace dravik::audio {

// Plain mix; mix after cleaning the microphone; mix after cleaning the microphone and
// subtracting it from the system audio.
enum class EchoCancellationMode { None = 0, Simple = 1, Advanced = 2 };

std::string_view debug_name(EchoCancellationMode mode);

// The normalised mix of two inputs with volumes a and b.
std::string normalized_mix_graph(double a, double b);

// Reads the process's events to the end, echoing each to standard output and the log under
// the step's name; fails on error or fatal lines and on a non-zero exit status.
Status run_ffmpeg_command(FfmpegChild& child, std::string_view step);

// Writes the combined file at `output`; it appears only once FFmpeg has finished it.
Status combine_audio_files(const std::filesystem::path& microphone,
                           const std::filesystem::path& system, const std::filesystem::path& output,
                           EchoCancellationMode mode);

}  // namespace dravik::audio
