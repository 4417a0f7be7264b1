/*
 * Builds paths from the running executable's real location, independent of working directory and
 * PATH; `name` need not exist there.
 */
#include "platform/own_programs.h"

#include <system_error>

namespace dravik {

Result<std::filesystem::path> own_program(std::string_view name) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("cannot find the own executable: " + error.message());
  return self.parent_path() / name;
}

}  // namespace dravik
