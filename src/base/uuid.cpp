/*
 * Builds a UUID from 16 random bytes, overwriting the six bits that mark version and variant.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

namespace dravik {
namespace {

std::array<std::uint8_t, 16> random_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // getrandom may deliver fewer bytes than asked, so the loop continues after a partial read; an
    // error leads to the fallback, which refills the whole array.
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled < bytes.size()) {
    // The kernel's source failed: fall back to the library's so an error can
    // still be reported.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  }
  return bytes;
}

}  // namespace

std::string new_uuid_v4() {
  auto bytes = random_bytes();
  // The high half becomes 4: AB turns into 4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, so this group starts with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace dravik
