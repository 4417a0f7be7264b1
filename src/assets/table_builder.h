#pragma once

// Build-time half of the asset table: choosing the files the pages use, and
// laying them out behind a perfect hash.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace dravik::assets {

// The files of a page build's output folder that the pages use, as keys ("/"
// then the path with "/" between folders), sorted: the pages at the top, the
// interface texts under "locales/", and every file whose name (as it is, or
// with "[" and "]" percent-encoded) appears in a script, style sheet, page,
// text file or SVG already chosen. Fonts and images that nothing names stay
// out. A folder that does not exist has none.
Result<std::vector<std::string>> referenced_files(const std::filesystem::path& dist);

struct TableFile {
  std::string key;
  std::string stored;  // the file's brotli stream
};

// The blob of asset_blob.h for `files` (keys unique). The hash key is searched
// from a fixed start, so the same files give the same blob.
Result<std::string> build_asset_blob(std::vector<TableFile> files);

}  // namespace dravik::assets
