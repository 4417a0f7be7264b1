#include "support/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace dravik::testing {
namespace {

// The folders this process made. A worker that outlives the test (a late save, a recording
// thread, a sound server) can make its folder again after the destructor removed it: at the
// process's end they go once more, whatever ran after them. Only the process that made a
// folder removes it: a forked child that exits leaves its parent's folders alone.
struct MadeFolders {
  std::mutex mutex;
  std::vector<std::pair<pid_t, std::filesystem::path>> paths;
};

MadeFolders& made_folders() {
  static auto* made = new MadeFolders();  // still there when the exit handler runs
  return *made;
}

void remove_made_folders() {
  MadeFolders& made = made_folders();
  std::lock_guard lock(made.mutex);
  for (const auto& [owner, path] : made.paths) {
    if (owner != ::getpid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

std::filesystem::path make_temp_root(const std::filesystem::path& pattern) {
  std::string text = pattern.string();
  if (mkdtemp(text.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern.string() + ": " + std::strerror(errno));
  }
  static const bool registered = std::atexit(remove_made_folders) == 0;
  (void)registered;
  MadeFolders& made = made_folders();
  std::lock_guard lock(made.mutex);
  made.paths.emplace_back(::getpid(), text);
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
