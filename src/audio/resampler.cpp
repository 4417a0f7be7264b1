#include "audio/resampler.h"

#include <speex/speex_resampler.h>

#include <fmt/format.h>

namespace dravik::audio {

namespace {
// Speex's "desktop" quality: a sharp low-pass well below the 8 kHz Nyquist limit of 16 kHz.
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DESKTOP;
}  // namespace

void Resampler::Free::operator()(SpeexResamplerState_* state) const {
  speex_resampler_destroy(state);
}

Result<Resampler> Resampler::create(std::uint32_t input_rate, std::uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0) return make_error("Invalid sample rate");
  Resampler resampler;
  resampler.input_rate_ = input_rate;
  resampler.output_rate_ = output_rate;
  if (input_rate == output_rate) return resampler;
  int error = 0;
  resampler.state_.reset(speex_resampler_init(1, input_rate, output_rate, kQuality, &error));
  if (!resampler.state_) {
    return make_error(
        fmt::format("Failed to create a resampler: {}", speex_resampler_strerror(error)));
  }
  // Starts the output at the first input sample instead of after the filter's delay.
  speex_resampler_skip_zeros(resampler.state_.get());
  return resampler;
}

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
  if (!state_) {
    output.insert(output.end(), input.begin(), input.end());
    return;
  }
  while (!input.empty()) {
    std::size_t start = output.size();
    auto room = static_cast<spx_uint32_t>(
        static_cast<std::uint64_t>(input.size()) * output_rate_ / input_rate_ + 16);
    output.resize(start + room);
    auto consumed = static_cast<spx_uint32_t>(input.size());
    speex_resampler_process_float(state_.get(), 0, input.data(), &consumed, output.data() + start,
                                  &room);
    output.resize(start + room);
    input = input.subspan(consumed);
    if (consumed == 0 && room == 0) break;  // cannot happen with room to spare; never spin
  }
}

void Resampler::flush(std::vector<float>& output) {
  if (!state_) return;
  const std::vector<float> silence(speex_resampler_get_input_latency(state_.get()), 0.0f);
  process(silence, output);
}

}  // namespace dravik::audio
