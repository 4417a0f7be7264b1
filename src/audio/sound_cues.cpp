/*
 * Builds each cue as two faded sine notes joined into one buffer and plays it on a detached
 * thread, so the caller does not wait for the sound. Each thread works on its own copy of the cue.
 */
#include "audio/sound_cues.h"

#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>

#include "base/thread.h"
#include "log/modules.h"
#include "platform/pulse/audio_device.h"

namespace dravik::audio {

namespace {

void play_in_background(const Cue& cue) {
  Status started = launch_detached([cue] { play_cue_tones(cue.first, cue.second); });
  // A cue is only a courtesy: without a thread for it the user just hears nothing.
  if (!started) audio_log().warn("Failed to start a sound cue: {}", started.error());
}

}  // namespace

std::vector<float> synthesize_note(const CueNote& note) {
  // A 150 ms note gives 150 * 48000 / 1000 = 7200 samples; a fraction of a sample is dropped.
  const auto count = static_cast<std::size_t>(note.duration_ms * kCueSampleRate / 1000.0f);
  // Samples per cycle, kept fractional so the pitch is not rounded: 48000 / 523 is about 91.8.
  const float period = static_cast<float>(kCueSampleRate) / note.frequency_hz;
  std::vector<float> samples(count);
  for (std::size_t n = 0; n < count; ++n) {
    const float t_ms = static_cast<float>(n) * 1000.0f / static_cast<float>(kCueSampleRate);
    const float tone = std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / period);
    // With a 20 ms fade the sample at 10 ms is scaled by 0.5. A fade of 0 ms never reaches the
    // division.
    const float fade_in = t_ms < note.fade_in_ms ? t_ms / note.fade_in_ms : 1.0f;
    const float left_ms = note.duration_ms - t_ms;
    const float fade_out = left_ms < note.fade_out_ms ? left_ms / note.fade_out_ms : 1.0f;
    samples[n] = tone * note.amplitude * fade_in * fade_out;
  }
  return samples;
}

// The fades bring the volume down before the join and up after it, which avoids a click between
// the notes.
void play_cue_tones(const CueNote& first, const CueNote& second) {
  std::vector<float> samples = synthesize_note(first);
  std::vector<float> tail = synthesize_note(second);
  samples.insert(samples.end(), tail.begin(), tail.end());
  // Failures stay silent: the caller has moved on already.
  (void)platform::play_and_wait(samples, kCueSampleRate);
}

void play_start_cue() { play_in_background(kStartCue); }
void play_stop_cue() { play_in_background(kStopCue); }
void play_done_cue() { play_in_background(kDoneCue); }
void play_cancel_cue() { play_in_background(kCancelCue); }

}  // namespace dravik::audio
