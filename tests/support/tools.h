#pragma once

#include <filesystem>
#include <optional>

namespace dravik::testing {

// The full path of `program` found through PATH, if it is there and executable.
std::optional<std::filesystem::path> find_program(const char* program);

// Fails the current test with a message naming the Debian package that provides `program`
// when the program is missing. Returns whether it is present, so a test can stop early:
//   if (!require_tool("xdotool", "xdotool")) return;
bool require_tool(const char* program, const char* debian_package);

}  // namespace dravik::testing
