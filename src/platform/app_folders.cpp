/*
 * Works out the application's folders from the XDG variables or HOME, without creating them; the
 * first base folder that cannot be determined ends the call with an error.
 */
#include "platform/app_folders.h"

#include <cstdlib>

#include <fmt/format.h>

namespace dravik {

namespace fs = std::filesystem;

namespace {

// With XDG_DATA_HOME unset or "data" and HOME "/home/u", the data base is /home/u/.local/share.
Result<fs::path> xdg_base_dir(const char* variable, const char* below_home) {
  const char* value = std::getenv(variable);
  // Relative values are invalid by the XDG rules and are ignored.
  if (value != nullptr && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / below_home;
  return make_error(fmt::format("neither {} nor HOME names an absolute folder", variable));
}

}  // namespace

Result<AppFolders> app_folders(const std::string& identifier) {
  Result<fs::path> config = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config.ok()) return make_error(config.error());
  Result<fs::path> data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  if (!data.ok()) return make_error(data.error());
  Result<fs::path> cache = xdg_base_dir("XDG_CACHE_HOME", ".cache");
  if (!cache.ok()) return make_error(cache.error());
  AppFolders folders;
  folders.config = *config / identifier;
  folders.data = *data / identifier;
  // Local data shares the data folder, and logs lie inside it: identifier "app" gives
  // /home/u/.local/share/app/logs.
  folders.local_data = folders.data;
  folders.cache = *cache / identifier;
  folders.log = folders.data / "logs";
  return folders;
}

}  // namespace dravik
