#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravik::testing {

// A fresh temporary folder that stands in for the user's home while it lives:
//   HOME            <root>/home
//   XDG_DATA_HOME   <root>/home/.local/share
//   XDG_CACHE_HOME  <root>/home/.cache
//   XDG_CONFIG_HOME <root>/home/.config
//   XDG_RUNTIME_DIR <root>/runtime (mode 0700)
// The destructor restores the variables as they were (unset ones are unset again) and removes
// the folder. Environment changes are process-wide: use one at a time.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A private folder under /tmp, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace dravik::testing
