#include "support/temp_home.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace dravik::testing {
namespace {

std::filesystem::path make_temp_root(const std::filesystem::path& pattern) {
  std::string text = pattern.string();
  if (mkdtemp(text.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern.string() + ": " + std::strerror(errno));
  }
  return text;
}

}  // namespace

TempHome::TempHome()
    : root_(make_temp_root(std::filesystem::temp_directory_path() / "dravik-home-XXXXXX")) {
  const std::filesystem::path home = root_ / "home";
  const std::pair<const char*, std::filesystem::path> folders[] = {
      {"HOME", home},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_RUNTIME_DIR", root_ / "runtime"},
  };
  for (const auto& [name, folder] : folders) {
    std::filesystem::create_directories(folder);
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, folder.c_str(), 1);
  }
  // Programs refuse a runtime folder that others can read (PulseAudio, D-Bus).
  chmod((root_ / "runtime").c_str(), 0700);
}

TempHome::~TempHome() {
  for (const auto& [name, old] : saved_) {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// In /tmp whatever TMPDIR says: tests point TMPDIR at folders of their own that must stay empty.
TempDir::TempDir() : path_(make_temp_root("/tmp/dravik-test-XXXXXX")) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace dravik::testing
