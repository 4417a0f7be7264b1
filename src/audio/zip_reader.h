#pragma once

// Reads the entries of a zip archive: stored, deflate, bzip2, LZMA, zstd and xz.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "json/result.h"

namespace dravik::audio {

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

class ZipArchive {
 public:
  static Result<ZipArchive> open(const std::filesystem::path& path);
  ~ZipArchive();
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ZipArchive(const ZipArchive&) = delete;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Writes the entry's content to `destination`, checking its size and CRC-32; a failed
  // extraction removes what it wrote.
  Status extract(const ZipEntry& entry, const std::filesystem::path& destination) const;

 private:
  ZipArchive() = default;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace dravik::audio
