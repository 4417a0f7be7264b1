// `cmake --install` into a temporary prefix: the executables, the resources, the desktop entry
// and the icon land where a desktop looks for them, and nothing else lands.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "support/process.h"
#include "support/temp_home.h"
#include "support/tools.h"

#ifndef DRAVIK_BUILD_DIR
#error "DRAVIK_BUILD_DIR must name the build folder"
#endif

namespace dravik::testing {
namespace {
namespace fs = std::filesystem;

// Paths come back relative to `root`, so they compare with the table whatever the temporary folder
// is called. Folders are left out: an empty one goes unnoticed.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), root).string());
  }
  return found;
}

TEST(Install, PutsTheProgramsResourcesEntryAndIconUnderThePrefix) {
  TempDir prefix;
  CommandResult installed =
      run_command({"cmake", "--install", DRAVIK_BUILD_DIR, "--prefix", prefix.path().string()},
                  std::chrono::seconds(60));
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  struct Landing {
    const char* path;
    bool executable;
  };
  // The whole list of what may land: a newly installed file needs a row here, or the set
  // comparison below fails.
  const Landing kLandings[] = {
      {"bin/dravik", true},
      {"bin/dravik-app", true},
      {"bin/dravik-crash-reporter", true},
      {"share/app.ovrant.dravik/icons/icon.png", false},
      {"share/applications/app.ovrant.dravik.desktop", false},
      {"share/icons/hicolor/64x64/apps/app.ovrant.dravik.png", false},
  };
  std::set<std::string> expected;
  for (const Landing& landing : kLandings) {
    expected.insert(landing.path);
    const fs::path file = prefix.path() / landing.path;
    // A missing file also counts as not executable, so a lost icon passes here and is caught by
    // the comparison of the sets.
    EXPECT_EQ(::access(file.c_str(), X_OK) == 0, landing.executable) << landing.path;
  }
  EXPECT_EQ(files_under(prefix.path()), expected);

  const fs::path entry = prefix.path() / "share/applications/app.ovrant.dravik.desktop";
  const std::string text = read_file(entry);
  // The line breaks around each text make it match a whole line: an Exec line ending in
  // bin/dravik-app would not pass for bin/dravik. The Exec path holds this run's prefix, so the
  // entry has to follow the prefix given at install time.
  for (const std::string& line :
       {"Exec=" + (prefix.path() / "bin/dravik").string(), std::string("Icon=app.ovrant.dravik"),
        std::string("X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input")}) {
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
  }
  // Comes last, so that the checks above have run even where the validator is not installed.
  if (!require_tool("desktop-file-validate", "desktop-file-utils")) return;
  CommandResult valid = run_command({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
}

}  // namespace
}  // namespace dravik::testing
