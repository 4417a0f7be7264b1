/*
 * Turns raw blocks from the output device's loopback stream into one float vector per channel and
 * hands them to a shared callback. Creating a capture settles the device and its configuration;
 * the first start opens the stream with a data callback chosen for the sample format, and later
 * starts and pauses reuse that stream. The capture and the stream's data callback hold the same
 * callback object, whose mutex is held during each delivery.
 */
#include "audio/loopback_capture.h"

#include "log/modules.h"

namespace dravik::loopback_capture {

namespace {

// The sample type is fixed at compile time, so the returned callback can read the untyped buffer.
// The count is in samples across all channels, not in frames, and the channel count must not be
// zero because split_channels divides by it.
template <class Sample>
platform::AudioDataCallback callback_for(std::uint16_t channels, std::uint32_t sample_rate,
                                         std::shared_ptr<SharedLoopbackCallback> shared) {
  return
      [channels, sample_rate, shared = std::move(shared)](const void* samples, std::size_t count) {
        // Splitting comes before the lock, so the mutex covers just the delivery. Stereo samples
        // 1, 2, 3, 4 become {1, 3} and {2, 4}.
        auto block = split_channels(
            std::span<const Sample>(static_cast<const Sample*>(samples), count), channels);
        std::lock_guard lock(shared->mutex);
        shared->callback(std::move(block), sample_rate);
      };
}

}  // namespace

platform::AudioDataCallback make_loopback_data_callback(
    const platform::StreamConfig& config, std::shared_ptr<SharedLoopbackCallback> callback) {
  using platform::SampleFormat;
  const std::uint16_t channels = config.channels;
  const std::uint32_t rate = config.sample_rate;
  switch (config.format) {
    case SampleFormat::I8:
      return callback_for<std::int8_t>(channels, rate, std::move(callback));
    case SampleFormat::I16:
      return callback_for<std::int16_t>(channels, rate, std::move(callback));
    case SampleFormat::I32:
      return callback_for<std::int32_t>(channels, rate, std::move(callback));
    case SampleFormat::I64:
      return callback_for<std::int64_t>(channels, rate, std::move(callback));
    case SampleFormat::U8:
      return callback_for<std::uint8_t>(channels, rate, std::move(callback));
    case SampleFormat::U16:
      return callback_for<std::uint16_t>(channels, rate, std::move(callback));
    case SampleFormat::U32:
      return callback_for<std::uint32_t>(channels, rate, std::move(callback));
    case SampleFormat::U64:
      return callback_for<std::uint64_t>(channels, rate, std::move(callback));
    case SampleFormat::F32:
      return callback_for<float>(channels, rate, std::move(callback));
    case SampleFormat::F64:
      return callback_for<double>(channels, rate, std::move(callback));
  }
  // A format that matches no case above is read as 32-bit float.
  return callback_for<float>(channels, rate, std::move(callback));
}

Result<LoopbackCapture> create_loopback_capture(std::shared_ptr<SharedLoopbackCallback> callback) {
  auto device = platform::default_output_device();
  if (!device) return make_error(device.error());
  LoopbackCapture capture;
  capture.config = platform::default_loopback_config(*device);
  if (capture.config.sample_rate == 0) {
    return make_error("The default output device has no readable configuration");
  }
  capture.callback = std::move(callback);
  // Moved only now, because reading the configuration above still needs the device.
  capture.device = std::move(*device);
  return capture;
}

Status start_loopback_capture(LoopbackCapture& capture) {
  if (!capture.stream) {
    if (capture.config.channels == 0)
      return make_error("The default output device has no channels");
    auto stream = platform::open_loopback_stream(
        capture.device, capture.config,
        make_loopback_data_callback(capture.config, capture.callback),
        [](const std::string& error) { audio_log().error("{}", error); });
    // A failed open leaves the stream empty, so the next start tries again.
    if (!stream) return make_error(stream.error());
    capture.stream = std::move(*stream);
  }
  // Not reported: a stream that does not play just delivers nothing.
  (void)capture.stream->play();
  return Ok{};
}

Status pause_loopback_capture(LoopbackCapture& capture) {
  if (!capture.stream) return Ok{};
  return capture.stream->pause();
}

}  // namespace dravik::loopback_capture
