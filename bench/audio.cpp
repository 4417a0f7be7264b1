// The CPU cost of one second of 48 kHz stereo capture (conversion, mixing, resampling to
// 16 kHz and the WAV writer) beside a plain copy of the same samples.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/loopback_capture.h"
#include "audio/microphone.h"
#include "audio/system_audio.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFramesPerBlock = kRate / 100;  // 10 ms, as PulseAudio delivers them
// Has to agree with the block length: 100 blocks of 480 frames are the 48000 frames of one second.
constexpr int kBlocksPerSecond = 100;

// Interleaved left and right samples, 960 floats in all, with the right channel the negative of
// the left. Frame 27 is close to a quarter of the 440 Hz period, so it holds about 0.5 and -0.5.
std::vector<float> stereo_block() {
  std::vector<float> block;
  for (std::size_t f = 0; f < kFramesPerBlock; ++f) {
    float value = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * f / kRate));
    block.push_back(value);
    block.push_back(-value);
  }
  return block;
}

dravik::audio::SharedWavWriter discard_writer() {
  // /dev/null keeps the disk out of the measurement.
  return std::move(*dravik::audio::create_wav_writer("/dev/null"));
}

void BM_PlainCopyOneSecond(benchmark::State& state) {
  const std::vector<float> block = stereo_block();
  std::vector<float> copy(block.size());
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerSecond; ++i) {
      std::memcpy(copy.data(), block.data(), block.size() * sizeof(float));
      // These two calls make the compiler treat the copied bytes as read; without them it could
      // drop the memcpy and time an empty loop.
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
  }
}
// The unit reads as a share of real time: 1000 microseconds for one second of sound is 0.1 % of
// one core.
BENCHMARK(BM_PlainCopyOneSecond)->Unit(benchmark::kMicrosecond);

void BM_MicrophoneOneSecond(benchmark::State& state) {
  const std::vector<float> block = stereo_block();
  // Made once outside the timed loop, so opening the writer is not measured and the context
  // carries over from block to block.
  auto context = dravik::audio::make_microphone_callback_context(
      discard_writer(), kChannels, kRate,
      [](std::vector<std::int16_t> samples) { benchmark::DoNotOptimize(samples.data()); });
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerSecond; ++i)
      dravik::audio::on_microphone_data_f32(**context, block);
  }
}
BENCHMARK(BM_MicrophoneOneSecond)->Unit(benchmark::kMicrosecond);

void BM_LoopbackOneSecond(benchmark::State& state) {
  const std::vector<float> block = stereo_block();
  dravik::audio::SystemAudioCallbackContext context;
  context.writer = discard_writer();
  context.on_audio_block = [](std::vector<std::int16_t> samples) {
    benchmark::DoNotOptimize(samples.data());
  };
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerSecond; ++i) {
      // Split anew for each block because the channels are moved into the call below; the split
      // therefore counts as part of the capture cost.
      auto channels =
          dravik::loopback_capture::split_channels(std::span<const float>(block), kChannels);
      dravik::audio::on_system_audio_data(context, std::move(channels), kRate);
    }
  }
}
BENCHMARK(BM_LoopbackOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
