#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dravik::testing {

// The full path of `program` found through PATH, if it is there and executable.
std::optional<std::filesystem::path> find_program(const char* program);

// Fails the current test with a message naming the Debian package that provides `program`
// when the program is missing. Returns whether it is present, so a test can stop early:
//   if (!require_tool("xdotool", "xdotool")) return;
bool require_tool(const char* program, const char* debian_package);

// The file's bytes as they are; empty when it cannot be read (missing or not yet written).
std::string read_file(const std::filesystem::path& path);

// The permission bits of `path` (e.g. 0600), 0 when it does not exist.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace dravik::testing
