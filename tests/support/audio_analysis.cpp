/*
 * Makes test sounds and measures recorded ones, so tests can judge audio by numbers. Sounds come
 * from a file, a generated sine tone or the espeak-ng tool, and the measuring functions work on
 * plain sample vectors. Ranges given as first and last include both ends and are clamped to the
 * samples present. The speech comparison builds on the peak and active span helpers, after
 * resampling the reference to 16 kHz.
 */
#include "support/audio_analysis.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <stdlib.h>

#include <cmath>
#include <numbers>

#include "audio/resampler.h"
#include "support/process.h"
#include "support/tools.h"

namespace dravik::testing {

// A file that cannot be opened gives an empty Sound, not a test failure, so callers must check for
// it.
Sound read_sound(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  Sound sound{info.samplerate, info.channels, info.format, {}};
  sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_count_t got = sf_readf_float(file, sound.samples.data(), info.frames);
  // Counts are in frames, so a short read is trimmed to the samples really decoded, leaving no
  // zero padding at the end.
  sound.samples.resize(static_cast<std::size_t>(got * info.channels));
  sf_close(file);
  return sound;
}

// Always writes 16-bit PCM WAV, whatever format the Sound carries. The channel count must not be
// zero, as it divides the sample count.
bool write_sound(const std::filesystem::path& path, const Sound& sound) {
  SF_INFO info{};
  info.samplerate = sound.sample_rate;
  info.channels = sound.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  sf_count_t frames = static_cast<sf_count_t>(sound.samples.size()) / sound.channels;
  bool ok = sf_writef_float(file, sound.samples.data(), frames) == frames;
  sf_close(file);
  return ok;
}

// Each part is rounded to whole frames on its own: 0.1 s at 16000 Hz is 1600 frames. The sine
// starts at phase zero after the leading silence, and every channel gets the same value.
Sound make_tone(int sample_rate, int channels, double frequency, double seconds, float amplitude,
                double silence_before, double silence_after) {
  Sound sound{sample_rate, channels, 0, {}};
  const long before = std::lround(silence_before * sample_rate);
  const long tone = std::lround(seconds * sample_rate);
  const long after = std::lround(silence_after * sample_rate);
  for (long n = 0; n < before + tone + after; ++n) {
    float value = 0.0f;
    if (n >= before && n < before + tone) {
      value =
          amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency *
                                                  static_cast<double>(n - before) / sample_rate));
    }
    for (int c = 0; c < channels; ++c) sound.samples.push_back(value);
  }
  return sound;
}

// Returns an empty path when the tool is unavailable. A failed run is only a non-fatal
// expectation, so the path still comes back.
std::filesystem::path make_speech(const std::filesystem::path& folder, const std::string& text) {
  if (!require_tool("espeak-ng", "espeak-ng")) return {};
  std::filesystem::path wav = folder / "speech.wav";
  CommandResult result = run_command({"espeak-ng", "-w", wav.string(), text});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return wav;
}

// Quiet stretches between the first and last loud samples belong to the span; if nothing reaches
// the threshold, the span keeps its defaults.
Span active_span(const std::vector<float>& mono, float threshold) {
  Span span;
  for (long i = 0; i < static_cast<long>(mono.size()); ++i) {
    if (std::fabs(mono[static_cast<std::size_t>(i)]) >= threshold) {
      if (span.first < 0) span.first = i;
      span.last = i;
    }
  }
  return span;
}

double tone_frequency(const std::vector<float>& mono, int sample_rate, long first, long last) {
  double first_crossing = -1;
  double last_crossing = -1;
  int crossings = 0;
  for (long i = std::max(first, 1L); i <= last && i < static_cast<long>(mono.size()); ++i) {
    float a = mono[static_cast<std::size_t>(i - 1)];
    float b = mono[static_cast<std::size_t>(i)];
    // Only rising crossings count, one per cycle. A sample of exactly zero counts once, because
    // the next pair no longer starts below zero.
    if (a < 0.0f && b >= 0.0f) {
      // With a = -0.25 and b = 0.75 the crossing lies 0.25 of a sample after i - 1.
      double at = static_cast<double>(i - 1) + a / (a - b);  // interpolated crossing
      if (first_crossing < 0) first_crossing = at;
      last_crossing = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // N crossings enclose N - 1 cycles: 11 crossings over 160 samples at 16000 Hz give 1000 Hz.
  return (crossings - 1) * sample_rate / (last_crossing - first_crossing);
}

// Goertzel filter: measures a single frequency without a full transform. It is most exact when the
// range holds whole cycles.
double tone_amplitude(const std::vector<float>& mono, int sample_rate, double frequency, long first,
                      long last) {
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  double s1 = 0.0, s2 = 0.0;
  long n = 0;
  for (long i = std::max(first, 0L); i <= last && i < static_cast<long>(mono.size()); ++i, ++n) {
    double s = mono[static_cast<std::size_t>(i)] + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  if (n == 0) return 0.0;
  double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
  // A sine of amplitude A has magnitude A * n / 2 here, so 400 over 1600 samples gives 0.5.
  // Rounding can push the power just below zero, hence the clamp before the root.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

float peak(const std::vector<float>& samples) {
  float top = 0.0f;
  for (float s : samples) top = std::max(top, std::fabs(s));
  return top;
}

namespace {

// Searches backwards over interleaved samples, so a loud sample in any channel counts: index 5 in
// stereo is frame 2. The threshold is in the sample type's own units.
template <class Sample>
long last_loud_frame_in(const std::vector<Sample>& samples, int channels, double threshold) {
  for (std::size_t i = samples.size(); i-- > 0;) {
    if (std::fabs(static_cast<double>(samples[i])) >= threshold) {
      return static_cast<long>(i / static_cast<std::size_t>(channels));
    }
  }
  return -1;
}

template <class Sample>
bool sound_then_quiet_in(const std::vector<Sample>& samples, int channels, double threshold,
                         std::size_t quiet_frames) {
  const long last = last_loud_frame_in(samples, channels, threshold);
  const auto frames = static_cast<long>(samples.size() / static_cast<std::size_t>(channels));
  // With 10 frames and the last loud one at 6, 3 quiet frames follow. Complete silence fails,
  // since some sound must come first.
  return last >= 0 && frames - 1 - last >= static_cast<long>(quiet_frames);
}

}  // namespace

long last_loud_frame(const std::vector<std::int16_t>& samples, int channels, double threshold) {
  return last_loud_frame_in(samples, channels, threshold);
}

bool sound_then_quiet(const std::vector<float>& samples, int channels, double threshold,
                      std::size_t quiet_frames) {
  return sound_then_quiet_in(samples, channels, threshold, quiet_frames);
}

bool sound_then_quiet(const std::vector<std::int16_t>& samples, int channels, double threshold,
                      std::size_t quiet_frames) {
  return sound_then_quiet_in(samples, channels, threshold, quiet_frames);
}

double rms(const std::vector<float>& samples, long first, long last) {
  double sum = 0.0;
  long n = 0;
  for (long i = std::max(first, 0L); i <= last && i < static_cast<long>(samples.size()); ++i, ++n) {
    sum += static_cast<double>(samples[static_cast<std::size_t>(i)]) *
           samples[static_cast<std::size_t>(i)];
  }
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

// Gives the best normalised correlation, near 1 for the same waveform at any gain. The recording
// is indexed directly against the 16 kHz reference, so it must be 16 kHz mono itself.
double speech_correlation(const Sound& speech, const Sound& recorded) {
  auto resampler = audio::Resampler::create(static_cast<std::uint32_t>(speech.sample_rate), 16000);
  EXPECT_TRUE(resampler);
  if (!resampler) return 0;
  std::vector<float> expected;
  resampler->process(speech.samples, expected);
  // The reference's peak sets the threshold for both signals, so a recording that stays below 5%
  // of it scores 0.
  const float threshold = 0.05f * peak(expected);
  const Span expected_span = active_span(expected, threshold);
  const Span recorded_span = active_span(recorded.samples, threshold);
  if (recorded_span.first < 0) return 0;
  double best = 0.0;
  // Threshold onsets may differ slightly, so alignments up to 8 samples, 0.5 ms, either way are
  // tried.
  for (long shift = -8; shift <= 8; ++shift) {
    double dot = 0, a = 0, b = 0;
    for (long i = expected_span.first; i <= expected_span.last; ++i) {
      long j = i - expected_span.first + recorded_span.first + shift;
      if (j < 0 || j >= static_cast<long>(recorded.samples.size())) continue;
      dot += expected[i] * recorded.samples[j];
      a += expected[i] * expected[i];
      b += recorded.samples[j] * recorded.samples[j];
    }
    if (a > 0 && b > 0) best = std::max(best, dot / std::sqrt(a * b));
  }
  return best;
}

}  // namespace dravik::testing
