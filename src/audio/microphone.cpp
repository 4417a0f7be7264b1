/*
 * Records a microphone: each device block is mixed to mono, resampled and written to the WAV file,
 * while the same block goes to a handler as 16-bit samples. Starting a stream reads the device's
 * configuration, builds a context for its channels and rate, and wraps that context in a data
 * callback for its sample format. The callback shares ownership of the context, whose destructor
 * writes the resampler's remainder. The writer's mutex guards both the block processing and that
 * last write.
 */
#include "audio/microphone.h"

#include "audio/sample_convert.h"
#include "log/modules.h"

namespace dravik::audio {

// A writer that has failed before gives Ok, not an error, which is why the caller's error handler
// is not called again for every later block.
Status write_samples(WavWriter& writer, std::span<const float> samples) {
  if (writer.failed()) return Ok{};
  for (float value : samples) {
    Status written = writer.write_sample(value);
    if (!written) {
      audio_log().error("Failed to write sample: {}", written.error());
      return written;
    }
  }
  return Ok{};
}

namespace {

// Both handlers run while the writer's mutex is held, so they must not wait for anything that
// needs it. The two conversions are template arguments: one feeds the file, the other the audio
// handler.
template <class Sample, float (*ToF32)(Sample), std::int16_t (*ToI16)(Sample)>
void on_microphone_data(MicrophoneCallbackContext& context, std::span<const Sample> block) {
  std::lock_guard lock(context.writer->mutex);
  const std::size_t channels = context.channels;
  // The division drops an incomplete last frame from the mix: 5 stereo samples give 2 frames. The
  // audio handler below still receives all 5.
  const std::size_t frames = block.size() / channels;
  // Each frame's channels are mixed before the rate changes, so no value mixes two frames.
  context.mono.resize(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0f;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      sum += ToF32(block[frame * channels + channel]);
    }
    // The average, not the sum, keeps the mix within the range of its inputs: 0.8 and 0.4 give
    // 0.6.
    context.mono[frame] = sum / static_cast<float>(channels);
  }
  // The resampler appends to its output, so the previous block's samples must go first or they
  // would be written twice.
  context.resampled.clear();
  context.resampler.process(context.mono, context.resampled);
  Status written = write_samples(*context.writer->writer, context.resampled);
  if (!written && context.on_write_error) context.on_write_error(written.error());
  // Made from the device's block, not from the mix, so the handler gets interleaved channels at
  // the device's rate, even when the write has failed.
  std::vector<std::int16_t> samples(block.size());
  for (std::size_t i = 0; i < block.size(); ++i) samples[i] = ToI16(block[i]);
  context.on_audio_block(std::move(samples));
}

template <class Sample, float (*ToF32)(Sample), std::int16_t (*ToI16)(Sample)>
platform::AudioDataCallback callback_for(std::shared_ptr<MicrophoneCallbackContext> context) {
  return [context = std::move(context)](const void* samples, std::size_t count) {
    on_microphone_data<Sample, ToF32, ToI16>(
        *context, std::span<const Sample>(static_cast<const Sample*>(samples), count));
  };
}

}  // namespace

// A name that matches no device falls through to the default. A failed listing is an error only
// when a name was given.
Result<platform::AudioDevice> find_input_device(const std::optional<std::string>& name) {
  if (name) {
    auto devices = platform::list_input_devices();
    if (!devices) return make_error("Failed to get input devices");
    for (platform::AudioDevice& device : *devices) {
      if (device.name == *name) return std::move(device);
    }
  }
  auto device = platform::default_input_device();
  if (!device) return make_error("Failed to get default input device");
  return device;
}

Result<std::vector<std::string>> list_input_device_names() {
  auto devices = platform::list_input_devices();
  if (!devices) return make_error(devices.error());
  std::vector<std::string> names;
  for (const platform::AudioDevice& device : *devices) names.push_back(device.name);
  return names;
}

MicrophoneCallbackContext::~MicrophoneCallbackContext() {
  if (!writer) return;
  std::lock_guard lock(writer->mutex);
  // Holds the last block's output, which has already been through write_samples. With equal rates
  // the flush adds nothing and no samples are written here.
  resampled.clear();
  resampler.flush(resampled);
  (void)write_samples(*writer->writer, resampled);  // the recording has ended: nobody to tell
}

Result<std::shared_ptr<MicrophoneCallbackContext>> make_microphone_callback_context(
    SharedWavWriter writer, std::uint16_t channels, std::uint32_t device_sample_rate,
    AudioBlockHandler on_audio_block, WriteErrorHandler on_write_error) {
  // Comes first, so a failure such as a device rate of zero returns before any context exists.
  auto resampler = Resampler::create(device_sample_rate, kRecordingSampleRate);
  if (!resampler) return make_error(resampler.error());
  auto context = std::make_shared<MicrophoneCallbackContext>();
  context->writer = std::move(writer);
  // on_microphone_data divides by this count, so zero is taken as one channel.
  context->channels = channels == 0 ? 1 : channels;
  context->device_sample_rate = device_sample_rate;
  context->on_audio_block = std::move(on_audio_block);
  context->on_write_error = std::move(on_write_error);
  context->resampler = std::move(*resampler);
  return context;
}

// The handler's samples stay as they are; only the file's copy becomes float.
void on_microphone_data_i16(MicrophoneCallbackContext& context,
                            std::span<const std::int16_t> block) {
  on_microphone_data<std::int16_t, i16_to_f32, i16_to_i16>(context, block);
}

// The midpoint 32768 becomes 0 in both outputs, and a sample of 0 becomes -1.0 for the file and
// -32768 for the handler.
void on_microphone_data_u16(MicrophoneCallbackContext& context,
                            std::span<const std::uint16_t> block) {
  on_microphone_data<std::uint16_t, u16_to_f32, u16_to_i16>(context, block);
}

// Only the handler's copy is clamped: 1.5 stays 1.5 on its way to the mix but becomes 32767 for
// the handler.
void on_microphone_data_f32(MicrophoneCallbackContext& context, std::span<const float> block) {
  on_microphone_data<float, f32_to_f32, f32_to_i16>(context, block);
}

Result<platform::AudioDataCallback> make_microphone_data_callback(
    platform::SampleFormat format, std::shared_ptr<MicrophoneCallbackContext> context) {
  using platform::SampleFormat;
  switch (format) {
    case SampleFormat::I16:
      return callback_for<std::int16_t, i16_to_f32, i16_to_i16>(std::move(context));
    case SampleFormat::U16:
      return callback_for<std::uint16_t, u16_to_f32, u16_to_i16>(std::move(context));
    case SampleFormat::F32:
      return callback_for<float, f32_to_f32, f32_to_i16>(std::move(context));
    case SampleFormat::I8:
    case SampleFormat::I32:
    case SampleFormat::I64:
    case SampleFormat::U8:
    case SampleFormat::U32:
    case SampleFormat::U64:
    case SampleFormat::F64:
      break;
  }
  return make_error("Unsupported sample format");
}

Result<std::unique_ptr<platform::RecordStream>> start_microphone_stream(
    const platform::AudioDevice& device, SharedWavWriter writer, AudioBlockHandler on_audio_block,
    StreamErrorHandler on_stream_error, WriteErrorHandler on_write_error) {
  // The one configuration serves the context, the choice of conversion and the stream, so that
  // they agree on channels, rate and format.
  platform::StreamConfig config = platform::default_input_config(device);
  if (config.channels == 0 || config.sample_rate == 0) {
    return make_error("Failed to get default input config");
  }
  auto context =
      make_microphone_callback_context(std::move(writer), config.channels, config.sample_rate,
                                       std::move(on_audio_block), std::move(on_write_error));
  if (!context) return make_error(context.error());
  auto on_data = make_microphone_data_callback(config.format, std::move(*context));
  if (!on_data) return make_error(on_data.error());
  return platform::open_input_stream(device, config, std::move(*on_data),
                                     std::move(on_stream_error));
}

}  // namespace dravik::audio
