#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "audio/wav_writer.h"
#include "base/result.h"
#include "platform/pulse/audio_device.h"

namespace dravik::audio {

// One block of signed 16-bit samples for the pages.
using AudioBlockHandler = std::function<void(std::vector<std::int16_t> block)>;
using StreamErrorHandler = std::function<void(const std::string& error)>;
// Told once, with the cause, when the WAV file cannot take more (the disk is full).
using WriteErrorHandler = std::function<void(const std::string& error)>;

// Without a name the default input device; with one, the first capture device of that name,
// else the default.
Result<platform::AudioDevice> find_input_device(const std::optional<std::string>& name);
// The capture devices' names in the server's order (empty for a device without one).
Result<std::vector<std::string>> list_input_device_names();

// What the microphone's data callback owns while its stream lives. When it goes, the
// resampler's last samples are written: the file then holds the whole recording.
struct MicrophoneCallbackContext {
  ~MicrophoneCallbackContext();

  SharedWavWriter writer;
  std::uint16_t channels = 1;
  std::uint32_t device_sample_rate = 0;
  std::uint32_t target_sample_rate = kRecordingSampleRate;
  AudioBlockHandler on_audio_block;
  WriteErrorHandler on_write_error;  // may be empty
  Resampler resampler;               // device rate to target rate
  std::vector<float> mono;           // per-block scratch, kept to avoid reallocating
  std::vector<float> resampled;
};

Result<std::shared_ptr<MicrophoneCallbackContext>> make_microphone_callback_context(
    SharedWavWriter writer, std::uint16_t channels, std::uint32_t device_sample_rate,
    AudioBlockHandler on_audio_block, WriteErrorHandler on_write_error = nullptr);

// One device block of interleaved samples: its frames, mixed to mono and resampled to the
// target rate, go to the WAV file; the whole block, as 16-bit samples, goes to the handler.
void on_microphone_data_i16(MicrophoneCallbackContext& context,
                            std::span<const std::int16_t> block);
void on_microphone_data_u16(MicrophoneCallbackContext& context,
                            std::span<const std::uint16_t> block);
void on_microphone_data_f32(MicrophoneCallbackContext& context, std::span<const float> block);

// Appends samples to the file. The first write that fails is logged and its error returned;
// from then on the file takes nothing more and nothing more is logged.
Status write_samples(WavWriter& writer, std::span<const float> samples);

// The stream's data callback for a sample format; "Unsupported sample format" for any but
// signed 16-bit, unsigned 16-bit and 32-bit float.
Result<platform::AudioDataCallback> make_microphone_data_callback(
    platform::SampleFormat format, std::shared_ptr<MicrophoneCallbackContext> context);

// A capture stream on the device, returned paused: play() starts it, destroying it stops the
// callbacks and lets go of the writer. The blocks keep reaching `on_audio_block` after a
// failed write; the caller decides when the recording ends.
Result<std::unique_ptr<platform::RecordStream>> start_microphone_stream(
    const platform::AudioDevice& device, SharedWavWriter writer, AudioBlockHandler on_audio_block,
    StreamErrorHandler on_stream_error, WriteErrorHandler on_write_error = nullptr);

}  // namespace dravik::audio
