// dravik_bridge_types <folder>: writes bridge.ts and default-state.json into the folder,
// each only when its text changed, so that the page build after it sees nothing new.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/log.h"
#include "state/bridge_types.h"

namespace fs = std::filesystem;

namespace {

bool write_if_changed(const fs::path& file, const std::string& text) {
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream now;
    now << in.rdbuf();
    // A missing file leaves the stream failed, so it is written even when the text is empty.
    if (in && now.str() == text) return true;
  }
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed by hand because the destructor would drop a write error, such as a full disk; the
    // block then closes the file before the rename.
    if (!out.flush()) return false;
  }
  std::error_code error;
  // The part file sits in the same folder, so the rename replaces the old file in one step and no
  // reader finds half a text.
  fs::rename(part, file, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    dravik::say_to_stderr("usage: dravik_bridge_types <folder>");
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code error;
  fs::create_directories(folder, error);
  // Made before either file is touched, so a failure here leaves both as they were.
  dravik::Result<std::string> state = dravik::default_state_text();
  if (!state) {
    dravik::say_to_stderr("dravik_bridge_types: the fresh state does not write: " + state.error());
    return 1;
  }
  if (!write_if_changed(folder / "bridge.ts", dravik::bridge_types_text()) ||
      !write_if_changed(folder / "default-state.json", *state)) {
    dravik::say_to_stderr("dravik_bridge_types: cannot write into " + folder.string());
    return 1;
  }
  return 0;
}
