#pragma once

// The layout of the embedded asset blob, all numbers little-endian:
//   "DRVKAST1"                                   8 bytes
//   hash key                                     u64
//   pair count P, entry count N                  u32, u32
//   P displacement pairs (d1, d2)                u32, u32 each
//   N entries (key offset, key length,
//              stored offset, stored length)     u64 x 4 each, offsets from the blob's start
//   the keys' bytes and the brotli streams
// Entries lie at the index the perfect hash gives their key.

#include <cstddef>
#include <string_view>

namespace dravik::assets {

inline constexpr std::string_view kBlobMagic = "DRVKAST1";
inline constexpr std::size_t kBlobHeaderSize = 8 + 8 + 4 + 4;
inline constexpr std::size_t kBlobPairSize = 8;
inline constexpr std::size_t kBlobEntrySize = 32;

}  // namespace dravik::assets
