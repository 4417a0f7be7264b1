#pragma once

// The shell's and plug-ins' commands as the pages call them ("plugin:fs|read_file"):
// every call is first checked against the windows' grants; the granted commands
// the pages and the pages' crash reporter use run here, every other granted one
// answers that it is not implemented.

#include <filesystem>
#include <functional>
#include <string>

#include "app/config.h"
#include "base/result.h"
#include "platform/ipc/ipc_registry.h"

namespace dravik {

struct PluginCommandsOptions {
  std::string version;  // what "plugin:app|version" answers
  AppFolders folders;   // what the base-directory variables stand for
  RuntimeAuthority authority;
  // Joins the file-system scope with everything under it.
  std::filesystem::path recordings_folder;
  // Window operations on the calling window, by label.
  std::function<void(const std::string&)> start_dragging;
  std::function<void(const std::string&)> toggle_maximize;
  // Hands an address to the desktop's default application.
  std::function<Status(const std::string&)> open;
};

// Installs the grant check and the commands; fails when a name is taken.
Status add_plugin_commands(platform::IpcRegistry& commands, PluginCommandsOptions options);

// The file a read_file call names: `path` alone when absolute, else below the
// folder of `base_dir` ("AppConfig", "AppData", "AppLocalData", "AppCache",
// "AppLog"); ".." may not climb out of it.
Result<std::filesystem::path> resolve_read_path(const std::string& path,
                                                const std::optional<std::string>& base_dir,
                                                const AppFolders& folders);

// The opener's rule beyond its scopes: only web and mail addresses leave the app.
bool is_openable_address(std::string_view address);

}  // namespace dravik
