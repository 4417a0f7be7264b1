#pragma once

// The hash behind the asset table: SipHash-1-3 with a 128-bit result, keyed by
// (0, the table's hash key), and the displacement step that turns it into an
// entry index. The build tool and the run-time lookup share it, so a table is
// always read the way it was made.

#include <cstdint>
#include <string_view>

namespace dravik::assets {

struct SipHash128 {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
};

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view message);

// The three numbers a key contributes to its lookup.
struct KeyHashes {
  std::uint32_t g = 0;   // picks the displacement pair
  std::uint32_t f1 = 0;  // scaled by the pair's d1
  std::uint32_t f2 = 0;  // added to the pair's d2
};

KeyHashes key_hashes(std::string_view key, std::uint64_t hash_key);

// ((d2 + f1 * d1 + f2) mod 2^32) mod entry_count; entry_count must not be 0.
inline std::uint32_t displaced_index(const KeyHashes& hashes, std::uint32_t d1, std::uint32_t d2,
                                     std::uint32_t entry_count) {
  std::uint32_t mixed = d2 + hashes.f1 * d1 + hashes.f2;
  return mixed % entry_count;
}

}  // namespace dravik::assets
