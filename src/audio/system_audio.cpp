/*
 * Mixes loopback blocks to mono, resamples them to the file's rate and sends each result to the
 * WAV file and, as 16-bit samples, to the handler. The resampler is made on the first usable block
 * and replaced when the rate changes. Blocks and the final flush both work under the writer's
 * mutex.
 */
#include "audio/system_audio.h"

#include <algorithm>
#include <mutex>

#include "audio/sample_convert.h"
#include "log/modules.h"

namespace dravik::audio {

SystemAudioCallbackContext::~SystemAudioCallbackContext() {
  // Without a resampler no block has been processed, so nothing is left to flush.
  if (!writer || !resampler) return;
  std::lock_guard lock(writer->mutex);
  resampled.clear();
  resampler->flush(resampled);
  (void)write_samples(*writer->writer, resampled);
}

void on_system_audio_data(SystemAudioCallbackContext& context,
                          std::vector<std::vector<float>> channels, std::uint32_t sample_rate) {
  std::unique_lock lock(context.writer->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (channels.empty() || channels[0].empty()) return;
  WavWriter& writer = *context.writer->writer;
  if (!context.resampler || context.resampler->input_rate() != sample_rate) {
    auto resampler = Resampler::create(sample_rate, writer.sample_rate());
    if (!resampler) {
      audio_log().error("Failed to resample system audio: {}", resampler.error());
      return;
    }
    context.resampler = std::move(*resampler);
  }

  const std::size_t frames = channels[0].size();
  const auto count = static_cast<float>(channels.size());
  context.mono.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (const std::vector<float>& channel : channels) {
      // A shorter channel adds nothing to the sum but still counts in the divisor, so its missing
      // sample acts as silence.
      if (channel.size() > i) sum += channel[i];
    }
    context.mono[i] = sum / count;
  }
  context.resampled.clear();
  context.resampler->process(context.mono, context.resampled);

  std::vector<std::int16_t> samples;
  samples.reserve(context.resampled.size());
  for (float value : context.resampled) {
    if (writer.failed()) break;  // told once, when the write failed
    Status written = writer.write_sample(value);
    if (!written) {
      audio_log().error("Failed to write sample: {}", written.error());
      break;
    }
    // Added only after a successful write, so the handler gets no sample the writer refused.
    samples.push_back(f32_to_i16(std::clamp(value, -1.0f, 1.0f)));
  }
  if (!samples.empty()) context.on_audio_block(std::move(samples));
}

}  // namespace dravik::audio
