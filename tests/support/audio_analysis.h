#pragma once

// Reading, writing and measuring sound files in the audio and recording tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dravik::testing {

struct Sound {
  int sample_rate = 0;
  int channels = 0;
  int format = 0;              // libsndfile's format code of the file
  std::vector<float> samples;  // interleaved
};

// Reads any file libsndfile understands; an empty sound (rate 0) when it cannot.
Sound read_sound(const std::filesystem::path& path);
// Writes 16-bit PCM WAV.
bool write_sound(const std::filesystem::path& path, const Sound& sound);

// A sine tone with silence around it.
Sound make_tone(int sample_rate, int channels, double frequency, double seconds, float amplitude,
                double silence_before = 0.0, double silence_after = 0.0);

// Speech made by espeak-ng; fails the current test naming the package when it is missing.
std::filesystem::path make_speech(const std::filesystem::path& folder, const std::string& text);

// The first and last sample (frame) whose magnitude reaches `threshold`; both -1 in silence.
struct Span {
  long first = -1;
  long last = -1;
  double seconds(int sample_rate) const {
    return first < 0 ? 0.0 : static_cast<double>(last - first + 1) / sample_rate;
  }
};
Span active_span(const std::vector<float>& mono, float threshold);

// The frequency of a steady tone within [first, last], from its rising zero crossings.
double tone_frequency(const std::vector<float>& mono, int sample_rate, long first, long last);
// The energy at one frequency within [first, last] (Goertzel), as an amplitude.
double tone_amplitude(const std::vector<float>& mono, int sample_rate, double frequency, long first,
                      long last);
float peak(const std::vector<float>& samples);

// The last frame of the interleaved samples with a sample reaching `threshold` in magnitude; -1
// when there is none.
long last_loud_frame(const std::vector<std::int16_t>& samples, int channels, double threshold);
// Whether the interleaved samples hold a sound reaching `threshold` in magnitude whose last
// loud frame is followed by at least `quiet_frames` frames.
bool sound_then_quiet(const std::vector<float>& samples, int channels, double threshold,
                      std::size_t quiet_frames);
bool sound_then_quiet(const std::vector<std::int16_t>& samples, int channels, double threshold,
                      std::size_t quiet_frames);

double rms(const std::vector<float>& samples, long first, long last);

// How well the recording holds the speech: the best normalised correlation of the speech,
// brought to 16 kHz, against the recording around where its sound begins.
double speech_correlation(const Sound& speech, const Sound& recorded);

}  // namespace dravik::testing
