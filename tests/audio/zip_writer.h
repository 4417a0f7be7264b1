#pragma once

// Builds zip archives for the tests, with each compression method the reader accepts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dravik::testing {

struct ZipInput {
  std::string name;
  std::string content;
  std::uint16_t method = 8;  // 0 stored, 8 deflate, 12 bzip2, 14 LZMA, 93 zstd, 95 xz
  bool corrupt_crc = false;
  std::int64_t size_change = 0;  // added to the declared uncompressed size
};

// The archive's bytes.
std::string make_zip(const std::vector<ZipInput>& entries);

}  // namespace dravik::testing
