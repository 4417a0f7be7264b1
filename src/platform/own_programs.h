#pragma once

// The programs Dravik is made of lie side by side in one folder (the build folder, the install's
// bin/, the release package's folder, which an update replaces whole): the launcher that the
// person, the desktop entry and the shortcut bindings run, the application it hands over to
// when no Dravik answers, and the crash reporter the application starts.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace dravik {

inline constexpr std::string_view kLauncherProgram = "dravik";
inline constexpr std::string_view kAppProgram = "dravik-app";
inline constexpr std::string_view kCrashReporterProgram = "dravik-crash-reporter";

// The program `name` in the running executable's folder.
Result<std::filesystem::path> own_program(std::string_view name);

}  // namespace dravik
