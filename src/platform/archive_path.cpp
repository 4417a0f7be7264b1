/*
 * Rebuilds an entry's name part by part and refuses the whole name on "..": "a/./b/" becomes
 * "a/b", while "./" gives an empty path, not none.
 */
#include "platform/archive_path.h"

namespace dravik::platform {

std::optional<std::filesystem::path> archive_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::filesystem::path path;
  for (const std::filesystem::path& part : std::filesystem::path(name)) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    path /= part;
  }
  return path;
}

}  // namespace dravik::platform
