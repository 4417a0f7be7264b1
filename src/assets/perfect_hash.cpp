/*
 * Computes the keyed hash that places asset keys: the message is absorbed in 8-byte words, two
 * 64-bit results are drawn from the same state, and key_hashes() cuts them into 32-bit numbers. A
 * changed bit here makes existing blobs unreadable.
 */
#include "assets/perfect_hash.h"

namespace dravik::assets {
namespace {

// b must lie between 1 and 63; a shift by 64 would be undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  std::uint64_t finish() {
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::uint64_t little_endian(const unsigned char* p, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view message) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(little_endian(bytes + i, 8));
  // The 0 to 7 bytes left over fill the low end and the length's low byte the top one, so they
  // never overlap: 13 bytes give one whole word, then 5 bytes and the number 13.
  std::uint64_t last = little_endian(bytes + whole, message.size() - whole) |
                       (std::uint64_t{message.size() & 0xff} << 56);
  s.compress(last);
  s.v2 ^= 0xee;
  SipHash128 out;
  out.h1 = s.finish();
  s.v1 ^= 0xdd;
  // Continues from the state the first finish() left, so the order of the two matters.
  out.h2 = s.finish();
  return out;
}

KeyHashes key_hashes(std::string_view key, std::uint64_t hash_key) {
  SipHash128 hash = siphash13_128(0, hash_key, key);
  return KeyHashes{static_cast<std::uint32_t>(hash.h1 >> 32), static_cast<std::uint32_t>(hash.h1),
                   static_cast<std::uint32_t>(hash.h2)};
}

}  // namespace dravik::assets
