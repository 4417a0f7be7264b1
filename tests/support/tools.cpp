/*
 * Helps tests look for programs and inspect files. require_tool builds on find_program, which
 * walks PATH itself. The two file helpers report a failed read or stat as an empty or zero result,
 * not as an error.
 */
#include "support/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace dravik::testing {

std::optional<std::filesystem::path> find_program(const char* program) {
  std::string_view name(program);
  if (name.find('/') != std::string_view::npos) {
    if (access(program, X_OK) == 0) return std::filesystem::path(program);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // "/a::/b" tries /a, then the current folder for the empty entry, then /b.
  while (!dirs.empty()) {
    auto end = dirs.find(':');
    std::string_view dir = dirs.substr(0, end);
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    // Folders can carry the execute bit too, hence the regular file test.
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool require_tool(const char* program, const char* debian_package) {
  if (find_program(program)) return true;
  // Marks the test as failed but does not end it; the caller has to return.
  ADD_FAILURE() << "This test needs the program '" << program
                << "', which is missing: install the Debian package '" << debian_package
                << "' (apt-get install " << debian_package << ", or run scripts/setup)";
  return false;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // Drops the file type bits: 0100600 becomes 0600.
  return info.st_mode & 0777;
}

}  // namespace dravik::testing
