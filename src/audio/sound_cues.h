#pragma once

// The two-note signals for recording started, stopped, cancelled and a result pasted.

#include <vector>

namespace dravik::audio {

struct CueNote {
  float frequency_hz;
  float duration_ms;
  float amplitude;
  float fade_in_ms;
  float fade_out_ms;  // over the note's last milliseconds
};

struct Cue {
  CueNote first;
  CueNote second;
};

inline constexpr Cue kStartCue{{523, 150, 0.11f, 20, 70}, {587, 100, 0.10f, 15, 60}};
inline constexpr Cue kStopCue{{494, 160, 0.11f, 15, 80}, {440, 140, 0.10f, 10, 75}};
inline constexpr Cue kDoneCue{{659, 120, 0.10f, 15, 50}, {784, 150, 0.09f, 10, 70}};
inline constexpr Cue kCancelCue{{466, 130, 0.11f, 10, 60}, {349, 180, 0.12f, 15, 90}};

inline constexpr unsigned kCueSampleRate = 48000;

// The note's samples at 48 kHz: a sine tone shaped by its fades.
std::vector<float> synthesize_note(const CueNote& note);

// Plays both notes back to back on the default output device and returns when they have
// been played; without a usable device it returns at once, silently.
void play_cue_tones(const CueNote& first, const CueNote& second);

// Each starts a thread that plays its cue and returns at once.
void play_start_cue();
void play_stop_cue();
void play_done_cue();
void play_cancel_cue();

}  // namespace dravik::audio
