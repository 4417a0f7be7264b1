#pragma once

// Takes programs out of a zip archive (stored, deflate, bzip2, LZMA, xz or zstd entries).

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dravik::audio {

// Writes each entry of the zip archive at `archive` whose file name is one of `programs` to
// `folder` under that name, executable; the rest of the entry's path is ignored. Returns the
// names placed. An entry whose path climbs out of the archive, or whose data is damaged (wrong
// CRC-32, more or less data than declared, unknown method), fails the whole call, and the call
// then removes every program it wrote.
Result<std::vector<std::string>> unpack_programs(const std::filesystem::path& archive,
                                                 const std::filesystem::path& folder,
                                                 std::initializer_list<std::string_view> programs);

}  // namespace dravik::audio
