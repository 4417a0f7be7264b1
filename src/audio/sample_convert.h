#pragma once

// The microphone's sample conversions: to the WAV file's 32-bit float and to the signed
// 16-bit samples handed on for the pages.

#include <cmath>
#include <cstdint>

namespace dravik::audio {

// Divides by 32767, not 32768: -32768 becomes -1.0000305.
inline float i16_to_f32(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline std::int16_t i16_to_i16(std::int16_t x) { return x; }

inline float u16_to_f32(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }
inline std::int16_t u16_to_i16(std::uint16_t x) {
  return static_cast<std::int16_t>(static_cast<int>(x) - 32768);
}

inline float f32_to_f32(float x) { return x; }
// Scaled by 32767, clamped, truncated toward zero; not a number gives 0.
inline std::int16_t f32_to_i16(float x) {
  if (std::isnan(x)) return 0;
  float scaled = x * 32767.0f;
  if (scaled < -32768.0f) scaled = -32768.0f;
  if (scaled > 32767.0f) scaled = 32767.0f;
  return static_cast<std::int16_t>(scaled);
}

}  // namespace dravik::audio
