#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio/microphone.h"
#include "audio/resampler.h"
#include "audio/wav_writer.h"

namespace dravik::audio {

// What the system-audio callback owns for one recording; when it goes, the resampler's last
// samples are written.
struct SystemAudioCallbackContext {
  ~SystemAudioCallbackContext();

  SharedWavWriter writer;
  AudioBlockHandler on_audio_block;
  std::optional<Resampler> resampler;  // made for the rate of the first block
  std::vector<float> mono;             // per-block scratch
  std::vector<float> resampled;
};

// One loopback block (one vector per channel, at the output device's rate): its frames,
// mixed to mono and resampled to the file's rate, are written to the system-audio file and
// handed on as 16-bit samples. A writer busy elsewhere costs the block.
void on_system_audio_data(SystemAudioCallbackContext& context,
                          std::vector<std::vector<float>> channels, std::uint32_t sample_rate);

}  // namespace dravik::audio
