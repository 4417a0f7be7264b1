#pragma once

// Where an archive entry may go: its path as folders below the unpack folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace dravik::platform {

// The entry's path as folders below the unpack folder ("." parts dropped), or none when it is
// absolute or climbs out with "..".
std::optional<std::filesystem::path> archive_entry_path(std::string_view name);

}  // namespace dravik::platform
