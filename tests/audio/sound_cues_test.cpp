// The four cues: their synthesis, and their sound as the speaker sink receives it.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/sound_cues.h"
#include "pulse_test_fixture.h"
#include "support/audio_analysis.h"

namespace dravik::audio {
namespace {

struct NamedCue {
  const char* name;
  Cue cue;
  // Length in milliseconds of the whole cue as heard, both notes together. The playback test
  // compares it with the measured span, within 12 ms.
  double total_ms;
};

const NamedCue kCues[] = {{"start", kStartCue, 250},
                          {"stop", kStopCue, 300},
                          {"done", kDoneCue, 270},
                          {"cancel", kCancelCue, 310}};

TEST(CueSynthesis, SoundsForTheWholeNoteAndFadesAtBothEnds) {
  for (const NamedCue& named : kCues) {
    for (const CueNote& note : {named.cue.first, named.cue.second}) {
      std::vector<float> samples = synthesize_note(note);
      // Notes are synthesized at 48 samples per millisecond, so a 100 ms note must give exactly
      // 4800 samples. The index checks below rely on this size, hence the assertion that ends the
      // test.
      ASSERT_EQ(samples.size(), static_cast<std::size_t>(note.duration_ms * 48)) << named.name;
      EXPECT_NEAR(dravik::testing::peak(samples), note.amplitude, 0.002) << named.name;
      EXPECT_FLOAT_EQ(samples.front(), 0.0f) << named.name << ": fades in from silence";
      EXPECT_LT(std::fabs(samples.back()), 0.01f * note.amplitude)
          << named.name << ": fades out to silence";
      // Between the fades the note is at its full level.
      const auto fade_in_end = static_cast<long>(note.fade_in_ms * 48);
      // The check before the fade-out reads the 480 samples ahead of this index, so a note needs
      // at least 10 ms before its fade-out begins.
      const auto fade_out_start = static_cast<long>((note.duration_ms - note.fade_out_ms) * 48);
      // The RMS is measured only when the steady stretch is longer than 480 samples, or 10 ms. A
      // sine's RMS is its amplitude divided by the square root of 2, so an amplitude of 0.2 gives
      // about 0.141.
      if (fade_out_start - fade_in_end > 480) {
        EXPECT_NEAR(dravik::testing::rms(samples, fade_in_end, fade_out_start),
                    note.amplitude / std::sqrt(2.0), 0.005)
            << named.name;
      }
      // Still sounding just before the fade-out's start.
      EXPECT_GT(dravik::testing::peak(std::vector<float>(samples.begin() + fade_out_start - 48 * 10,
                                                         samples.begin() + fade_out_start)),
                0.9f * note.amplitude)
          << named.name;
      EXPECT_NEAR(
          dravik::testing::tone_frequency(samples, 48000, 0, static_cast<long>(samples.size()) - 1),
          note.frequency_hz, 3.0)
          << named.name;
    }
  }
}

// How long the output plays before a cue, and how much silence after one ends the recording.
constexpr int kLeadMs = 300;
constexpr int kTailMs = 200;

class CuePlayback : public dravik::testing::PulseTest {};

TEST_F(CuePlayback, PlaysEachCueOnTheDefaultOutput) {
  dravik::testing::KeepSinkRunning running("speaker", 44100);
  for (const NamedCue& named : kCues) {
    // Each cue gets a recording of its own, so the peak and the span below cannot include the cue
    // played before it.
    dravik::testing::OutputRecording recording;
    ASSERT_TRUE(recording.wait_for_ms(kLeadMs)) << named.name << ": the output's monitor stalls";
    play_cue_tones(named.cue.first, named.cue.second);
    // The louder note sets the expected peak and also the silence threshold, which is 5% of it:
    // 0.01 for an amplitude of 0.2. The quietest edges of the fades fall under that threshold, so
    // the measured length needs some tolerance.
    const float loudest = std::max(named.cue.first.amplitude, named.cue.second.amplitude);
    EXPECT_TRUE(recording.wait_for_sound_then_quiet(0.05f * loudest, kTailMs))
        << named.name << ": no cue heard";
    const std::vector<float> heard = recording.stop();
    const float top = dravik::testing::peak(heard);
    EXPECT_NEAR(top, loudest, 0.01f) << named.name << ": the level";
    auto span = dravik::testing::active_span(heard, 0.05f * loudest);
    EXPECT_NEAR(span.seconds(recording.sample_rate()) * 1000.0, named.total_ms, 12.0)
        << named.name << ": the length";
  }
}

TEST_F(CuePlayback, StartsACueWithoutWaitingForIt) {
  dravik::testing::KeepSinkRunning running("speaker", 44100);
  dravik::testing::OutputRecording recording;
  ASSERT_TRUE(recording.wait_for_ms(kLeadMs)) << "the output's monitor stalls";
  play_done_cue();  // returns at once; the sound follows
  EXPECT_TRUE(recording.wait_for_sound_then_quiet(0.005f, kTailMs)) << "no cue heard";
  // The span counts samples at the recording's rate, so it is converted with that rate and not
  // with the 48 samples per millisecond used in synthesis.
  auto span = dravik::testing::active_span(recording.stop(), 0.005f);
  EXPECT_NEAR(span.seconds(recording.sample_rate()) * 1000.0, 270.0, 12.0);
}

}  // namespace
}  // namespace dravik::audio
