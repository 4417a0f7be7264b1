#pragma once

// The per-user folders of the application, after the XDG base directories.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace dravik {

inline constexpr const char* kAppIdentifier = "app.ovrant.dravik";

// The folders named after the identifier.
struct AppFolders {
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path data;        // $XDG_DATA_HOME/<identifier>
  std::filesystem::path local_data;  // the same as data on Linux
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<identifier>
  std::filesystem::path log;         // <data>/logs
};

// The one resolver of our folders. Each XDG variable counts when it names an
// absolute folder, else HOME joined with the usual place (".cache"); fails
// when neither names an absolute folder: a relative or missing HOME is never
// guessed at ("/" or the working folder would scatter personal files).
Result<AppFolders> app_folders(const std::string& identifier = kAppIdentifier);

}  // namespace dravik
