// The sample conversions, the channel split and the resampler, as tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "audio/loopback_capture.h"
#include "audio/resampler.h"
#include "audio/sample_convert.h"
#include "support/audio_analysis.h"

namespace dravik::audio {
namespace {

using dravik::testing::tone_amplitude;
using dravik::testing::tone_frequency;

// The conversions run while the table is built, so a row holds two results for the same input next
// to the values they should have.
struct MicConversion {
  const char* name;
  float to_file;
  float expected_file;
  std::int16_t to_handler;
  std::int16_t expected_handler;
};

TEST(MicrophoneConversion, ConvertsEachFormatForTheFileAndTheHandler) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The formats scale differently. Unsigned input is centred on 32768 and divided by it, so 65535
  // gives 32767 / 32768 = 0.99997, while signed input is divided by 32767, so -32768 gives
  // -1.0000305. For the handler, 0.5 * 32767 = 16383.5 loses its fraction, and -2.0 would be
  // -65534, so it stops at -32768.
  const MicConversion rows[] = {
      {"u16 32768 is silence", u16_to_f32(32768), 0.0f, u16_to_i16(32768), 0},
      {"u16 0 is the bottom", u16_to_f32(0), -1.0f, u16_to_i16(0), -32768},
      {"u16 65535 is the top", u16_to_f32(65535), 0.99997f, u16_to_i16(65535), 32767},
      {"i16 -32768 divides by 32767", i16_to_f32(-32768), -1.0000305f, i16_to_i16(-32768), -32768},
      {"i16 32767 is one", i16_to_f32(32767), 1.0f, i16_to_i16(32767), 32767},
      {"f32 1.5 clamps only for the handler", f32_to_f32(1.5f), 1.5f, f32_to_i16(1.5f), 32767},
      {"f32 -1.0 scales by 32767", f32_to_f32(-1.0f), -1.0f, f32_to_i16(-1.0f), -32767},
      {"f32 -2.0 clamps to the bottom", f32_to_f32(-2.0f), -2.0f, f32_to_i16(-2.0f), -32768},
      {"f32 0.5 truncates toward zero", f32_to_f32(0.5f), 0.5f, f32_to_i16(0.5f), 16383},
      {"f32 -0.5 truncates toward zero", f32_to_f32(-0.5f), -0.5f, f32_to_i16(-0.5f), -16383},
  };
  for (const auto& row : rows) {
    // The tolerance is smaller than the 0.00003 between -1.0000305 and -1, so a divisor of 32768
    // for signed input would fail.
    EXPECT_NEAR(row.to_file, row.expected_file, 1e-5) << row.name;
    EXPECT_EQ(row.to_handler, row.expected_handler) << row.name;
  }
  // Casting not-a-number to an integer is undefined in C++, so the conversion has to settle this
  // input before any cast.
  EXPECT_EQ(f32_to_i16(nan), 0) << "not a number gives 0";
}

struct LoopConversion {
  const char* name;
  float value;
  float expected;
};

TEST(LoopbackConversion, ConvertsAllTenFormats) {
  using loopback_capture::to_f32;
  // The braced types pick the overload. Unsigned values are scaled around half their maximum: for
  // u8, 128 / 127.5 - 1 = 0.0039, so no u8 value gives exact silence. For i8, -128 / 127 = -1.0079
  // goes slightly past full scale.
  const LoopConversion rows[] = {
      {"i8 -128", to_f32(std::int8_t{-128}), -1.0079f},
      {"i8 127", to_f32(std::int8_t{127}), 1.0f},
      {"i16 -32768", to_f32(std::int16_t{-32768}), -1.0000305f},
      {"i32 min is exactly -1", to_f32(std::numeric_limits<std::int32_t>::min()), -1.0f},
      {"i64 min is exactly -1", to_f32(std::numeric_limits<std::int64_t>::min()), -1.0f},
      {"u8 0", to_f32(std::uint8_t{0}), -1.0f},
      {"u8 255", to_f32(std::uint8_t{255}), 1.0f},
      {"u8 128 is not quite zero", to_f32(std::uint8_t{128}), 0.0039f},
      {"u16 32768", to_f32(std::uint16_t{32768}), 0.0000153f},
      {"u32 0", to_f32(std::uint32_t{0}), -1.0f},
      {"u64 0", to_f32(std::uint64_t{0}), -1.0f},
      {"f32 unchanged", to_f32(0.25f), 0.25f},
  };
  for (const auto& row : rows) EXPECT_NEAR(row.value, row.expected, 1e-4) << row.name;
  // Compared exactly: the double 0.1 must round to the same float as the literal 0.1f.
  EXPECT_EQ(to_f32(0.1), 0.1f) << "f64 gives the nearest f32";
  // Repeats the i32 minimum without the table's tolerance. It is written as a subtraction because
  // 2147483648 does not fit in a 32-bit int.
  EXPECT_EQ(to_f32(std::int32_t{-2147483647 - 1}), -1.0f);
}

TEST(LoopbackConversion, SplitsInterleavedBlocksIntoChannels) {
  struct Row {
    const char* name;
    std::vector<float> block;
    std::uint16_t channels;
    std::vector<std::vector<float>> expected;
  };
  // Sample i belongs to channel i modulo the channel count. Five stereo samples therefore leave
  // the first channel with three and the second with two, and an empty block still yields one
  // empty list per channel.
  const Row rows[] = {
      {"stereo, whole frames", {1, 2, 3, 4, 5, 6}, 2, {{1, 3, 5}, {2, 4, 6}}},
      {"stereo, last frame short", {1, 2, 3, 4, 5}, 2, {{1, 3, 5}, {2, 4}}},
      {"mono", {1, 2, 3}, 1, {{1, 2, 3}}},
      {"empty block", {}, 2, {{}, {}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(loopback_capture::split_channels(std::span<const float>(row.block), row.channels),
              row.expected)
        << row.name;
  }
}

std::vector<float> sine(int rate, double frequency, int count, float amplitude = 0.5f) {
  std::vector<float> out(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    // The phase is computed from n each time rather than summed up, so rounding errors do not grow
    // along the signal.
    out[static_cast<std::size_t>(n)] =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / rate));
  }
  return out;
}

TEST(Resampler, KeepsPitchAndLengthAcrossBlocksOfAnySize) {
  struct Row {
    int rate;
    std::vector<int> block_sizes;  // cycled through
  };
  // The uneven sizes make blocks end at arbitrary points of the filter. With 37, 1000 and 1 at
  // 44100 Hz, 42 rounds take 43596 samples, then come 37 and a last block cut to 467.
  const Row rows[] = {
      {48000, {480}}, {44100, {441}}, {44100, {37, 1000, 1}}, {8000, {80}}, {96000, {960, 7}},
  };
  for (const auto& row : rows) {
    const std::vector<float> input = sine(row.rate, 1000.0, row.rate);  // one second
    // One call with the whole input gives the reference for the run in pieces.
    auto whole_resampler = Resampler::create(row.rate, 16000);
    ASSERT_TRUE(whole_resampler) << whole_resampler.error();
    std::vector<float> whole;
    whole_resampler->process(input, whole);
    // Hands out what the resampler still holds back after the last block; the length check below
    // counts on it.
    whole_resampler->flush(whole);

    auto resampler = Resampler::create(row.rate, 16000);
    ASSERT_TRUE(resampler);
    std::vector<float> pieces;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
      // The size is capped at what remains, so subspan never reaches past the input.
      std::size_t size =
          std::min<std::size_t>(row.block_sizes[i % row.block_sizes.size()], input.size() - at);
      resampler->process(std::span<const float>(input).subspan(at, size), pieces);
      at += size;
    }
    resampler->flush(pieces);
    // The phase carries over: blocks join without a seam.
    ASSERT_EQ(pieces.size(), whole.size()) << row.rate;
    // The sizes must already be known to match here, because the loop indexes both vectors by the
    // length of one.
    for (std::size_t i = 0; i < whole.size(); ++i)
      ASSERT_NEAR(pieces[i], whole[i], 1e-6) << row.rate << " at " << i;
    EXPECT_NEAR(static_cast<double>(whole.size()), 16000.0, 2.0) << row.rate << ": nothing lost";
    // Leaves out 200 samples at each end, where the signal starts and stops abruptly and would
    // disturb the measurement.
    EXPECT_NEAR(tone_frequency(whole, 16000, 200, static_cast<long>(whole.size()) - 200), 1000.0,
                1.0)
        << row.rate;
    EXPECT_NEAR(tone_amplitude(whole, 16000, 1000.0, 200, 15000), 0.5, 0.02) << row.rate;
  }
}

TEST(Resampler, FiltersOutWhatSixteenKilohertzCannotHold) {
  // Picking every third sample would fold 10 kHz down to 6 kHz at full level.
  const std::vector<float> input = sine(48000, 10000.0, 48000);
  // The output can hold frequencies up to 8 kHz; 10 kHz would come back as 16 - 10 = 6 kHz.
  auto resampler = Resampler::create(48000, 16000);
  ASSERT_TRUE(resampler);
  std::vector<float> out;
  resampler->process(input, out);
  EXPECT_LT(tone_amplitude(out, 16000, 6000.0, 200, 15000), 0.01);
  // Checks the total level as well, so a remnant at a frequency other than 6 kHz is caught too.
  EXPECT_LT(dravik::testing::rms(out, 200, 15000), 0.01);
}

TEST(Resampler, PassesEqualRatesThroughUnchanged) {
  // The 1.5 shows that equal rates do not clamp either. No flush follows, so every sample must
  // come out of process itself.
  const std::vector<float> input = {0.1f, -0.2f, 0.3f, 1.5f};
  auto resampler = Resampler::create(16000, 16000);
  ASSERT_TRUE(resampler);
  std::vector<float> out;
  resampler->process(input, out);
  EXPECT_EQ(out, input);
  EXPECT_FALSE(Resampler::create(0, 16000)) << "a zero rate is refused";
}

}  // namespace
}  // namespace dravik::audio
