#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

struct SpeexResamplerState_;

namespace dravik::audio {

// Converts a mono stream from one rate to another with a windowed-sinc low-pass filter.
// Its phase carries over from one block to the next, so blocks of any size join seamlessly.
// Equal rates pass the samples through unchanged.
class Resampler {
 public:
  static Result<Resampler> create(std::uint32_t input_rate, std::uint32_t output_rate);

  // Appends the output for `input` to `output`.
  void process(std::span<const float> input, std::vector<float>& output);
  // Appends what the filter still holds of the input so far; call once, at the end.
  void flush(std::vector<float>& output);
  std::uint32_t input_rate() const { return input_rate_; }

 private:
  struct Free {
    void operator()(SpeexResamplerState_* state) const;
  };
  std::unique_ptr<SpeexResamplerState_, Free> state_;  // none when the rates are equal
  std::uint32_t input_rate_ = 0;
  std::uint32_t output_rate_ = 0;
};

}  // namespace dravik::audio
