#pragma once

// The loopback's conversions of every sample format to 32-bit float, all computed in
// 32-bit float. The signed 8- and 16-bit rules divide by 127 and 32767, so their most
// negative values land slightly below -1.0; the unsigned rules map 0 to -1.0.

#include <cstdint>

namespace dravik::loopback_capture {

inline float to_f32(std::int8_t x) { return static_cast<float>(x) / 127.0f; }
inline float to_f32(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline float to_f32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
inline float to_f32(std::int64_t x) { return static_cast<float>(x) * 0x1p-63f; }
inline float to_f32(std::uint8_t x) { return static_cast<float>(x) / 255.0f * 2.0f - 1.0f; }
inline float to_f32(std::uint16_t x) { return static_cast<float>(x) / 65535.0f * 2.0f - 1.0f; }
inline float to_f32(std::uint32_t x) { return static_cast<float>(x) * 0x1p-32f * 2.0f - 1.0f; }
inline float to_f32(std::uint64_t x) { return static_cast<float>(x) * 0x1p-64f * 2.0f - 1.0f; }
inline float to_f32(float x) { return x; }
inline float to_f32(double x) { return static_cast<float>(x); }

}  // namespace dravik::loopback_capture
