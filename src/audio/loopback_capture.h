#pragma once

// Captures what the default output device plays, as one vector of 32-bit float samples per
// channel for every block.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/loopback_capture_convert.h"
#include "base/result.h"
#include "platform/pulse/audio_device.h"

namespace dravik::loopback_capture {

// Takes one block, channel 0 first, at the device's sample rate; the callee owns the vectors.
using LoopbackCallback =
    std::function<void(std::vector<std::vector<float>> channels, std::uint32_t sample_rate)>;

// The callback behind a mutex, shared by the capture and its running stream.
struct SharedLoopbackCallback {
  std::mutex mutex;
  LoopbackCallback callback;
};

struct LoopbackCapture {
  std::shared_ptr<SharedLoopbackCallback> callback;
  platform::AudioDevice device;
  platform::StreamConfig config;
  std::unique_ptr<platform::RecordStream> stream;  // none until the first start
};

// Takes the default output device and its configuration; opens nothing yet.
Result<LoopbackCapture> create_loopback_capture(std::shared_ptr<SharedLoopbackCallback> callback);
// Builds the stream on the first call, then plays it (a play error is ignored).
Status start_loopback_capture(LoopbackCapture& capture);
// Pauses a started stream; a capture that was never started succeeds.
Status pause_loopback_capture(LoopbackCapture& capture);

// The interleaved block split into one vector per channel; when the block is not a whole
// number of frames the later channels come out one sample shorter.
template <class Sample>
std::vector<std::vector<float>> split_channels(std::span<const Sample> block,
                                               std::uint16_t channels) {
  std::vector<std::vector<float>> split(channels);
  for (auto& channel : split) channel.reserve(block.size() / channels + 1);
  for (std::size_t i = 0; i < block.size(); ++i) split[i % channels].push_back(to_f32(block[i]));
  return split;
}

// The stream's data callback for the configuration's sample format.
platform::AudioDataCallback make_loopback_data_callback(
    const platform::StreamConfig& config, std::shared_ptr<SharedLoopbackCallback> callback);

}  // namespace dravik::loopback_capture
