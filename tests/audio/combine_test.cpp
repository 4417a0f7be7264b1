// combine_audio_files with Debian's FFmpeg on generated recordings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio/combine.h"
#include "audio/resampler.h"
#include "audio/wav_writer.h"
#include "fake_ffmpeg.h"
#include "support/audio_analysis.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik::audio {
namespace {

using dravik::testing::PrivateTmpdir;
using dravik::testing::TempDir;

// The fatal assertions need a function returning void, and they end only this helper: after a
// failure the caller goes on. Nothing finishes the file explicitly; the writer is destroyed on
// return, before a caller hands the path to the mixer.
void write_recording(const std::filesystem::path& path, const std::vector<float>& samples) {
  auto writer = create_wav_writer(path);
  ASSERT_TRUE(writer) << writer.error();
  for (float sample : samples) ASSERT_TRUE((*writer)->writer->write_sample(sample));
}

// Speech in the first second and a half of the microphone file, a tone from 2.0 s to 3.0 s in
// the system file, so that the mix can be checked for each.
struct Recordings {
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  TempDir dir;
  std::filesystem::path mic = dir / "recording_1.wav";
  std::filesystem::path system = dir / "recording_1_output.wav";
  std::filesystem::path output = dir / "recording_1_combined.wav";
  dravik::testing::Span speech;

  explicit Recordings(bool system_has_samples = true) {
    auto speech_file = dravik::testing::make_speech(dir.path(), "One two three four.");
    auto spoken = dravik::testing::read_sound(speech_file);
    EXPECT_GT(spoken.sample_rate, 0);
    auto resampler = Resampler::create(spoken.sample_rate, 16000);
    std::vector<float> mic_samples;
    resampler->process(spoken.samples, mic_samples);
    resampler->flush(mic_samples);
    // Pads the speech with silence to 48000 samples, or cuts it there, so that the microphone file
    // lasts three seconds whatever the synthesiser produced.
    mic_samples.resize(16000 * 3, 0.0f);
    // The threshold is 5 % of the peak, so the span found does not depend on how loud the voice
    // is.
    speech = dravik::testing::active_span(mic_samples, 0.05f * dravik::testing::peak(mic_samples));
    EXPECT_LT(speech.last, 16000 * 2) << "the speech ends before the tone";
    write_recording(mic, mic_samples);
    auto tone = dravik::testing::make_tone(16000, 1, 1000.0, 1.0, 0.5f, 2.0);
    // With false the file is still created, but with no samples in it, which differs from a
    // missing file.
    write_recording(system, system_has_samples ? tone.samples : std::vector<float>{});
  }
};

class RealFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running at all.
    ASSERT_TRUE(dravik::testing::require_tool("ffmpeg", "ffmpeg"));
    configure_ffmpeg_runner(default_ffmpeg_runner_config());
  }
};

TEST_F(RealFfmpeg, MixesBothRecordingsInEveryMode) {
  for (EchoCancellationMode mode :
       {EchoCancellationMode::None, EchoCancellationMode::Simple, EchoCancellationMode::Advanced}) {
    Recordings files;  // before TMPDIR changes: espeak-ng leaves a folder there
    PrivateTmpdir tmp;
    ::testing::internal::CaptureStdout();      // FFmpeg's echo
    // Under 022 a file requested with mode 0666 ends up as 0644, so the 0600 expected below cannot
    // come from the umask.
    const mode_t umask_before = ::umask(022);  // the usual umask, which FFmpeg creates by
    Status status = combine_audio_files(files.mic, files.system, files.output, mode);
    ::umask(umask_before);
    // Fetched before the first assertion, so standard output is restored even when the test
    // returns early, and the echo can be added to the failure message.
    std::string echo = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status) << debug_name(mode) << ": " << status.error() << "\n" << echo;
    EXPECT_EQ(dravik::testing::file_mode(files.output), 0600u)
        << debug_name(mode) << ": private once it appears";
    auto mixed = dravik::testing::read_sound(files.output);
    ASSERT_EQ(mixed.sample_rate, 16000) << debug_name(mode);
    ASSERT_EQ(mixed.channels, 1);
    // 800 samples are 50 ms at 16 kHz.
    EXPECT_NEAR(mixed.samples.size(), 16000u * 3, 800u) << debug_name(mode);
    EXPECT_GT(dravik::testing::rms(mixed.samples, files.speech.first, files.speech.last), 0.01)
        << debug_name(mode) << ": the speech is in the mix";
    // Measures samples 33600 to 46400, leaving out 0.1 s at each edge of the tone.
    EXPECT_GT(dravik::testing::tone_amplitude(mixed.samples, 16000, 1000.0, 16000 * 2 + 1600,
                                              16000 * 3 - 1600),
              0.02)
        << debug_name(mode) << ": the tone is in the mix";
    EXPECT_TRUE(tmp.empty()) << debug_name(mode) << ": intermediate files left behind";
  }
}

TEST_F(RealFfmpeg, MixesASystemRecordingWithoutSamples) {
  Recordings files(false);
  PrivateTmpdir tmp;
  ::testing::internal::CaptureStdout();
  Status status =
      combine_audio_files(files.mic, files.system, files.output, EchoCancellationMode::Advanced);
  std::string echo = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(status) << status.error() << "\n" << echo;
  auto mixed = dravik::testing::read_sound(files.output);
  // An empty second input must not silence or shorten away the speech of the first.
  EXPECT_GT(dravik::testing::rms(mixed.samples, files.speech.first, files.speech.last), 0.01);
}

}  // namespace
}  // namespace dravik::audio
