#pragma once

// What the benches that run the whole app start from: the display and the test sound server
// up, then a fresh home with the app's environment, the generated model in the hub's cache and
// a stored state past onboarding (no window opens at start).

#include <filesystem>
#include <string>

#include "support/generated_model.h"
#include "support/temp_home.h"

namespace dravik::bench {

// The X display and the test sound server, started; false (said on standard error) when one
// cannot be.
bool servers_up();

class WholeAppHome {
 public:
  WholeAppHome(const std::string& model_id, testing::GeneratedModel kind);
  // False, having said why on standard error, when a part of it is missing.
  bool ready() const { return ready_; }
  const std::filesystem::path& root() const { return root_; }
  // The file the app writes its DRAVIK_TRACE stamps into.
  const std::filesystem::path& trace() const { return trace_; }
  std::filesystem::path data_dir() const { return root_ / "home/.local/share/app.ovrant.dravik"; }
  std::filesystem::path audio_dir() const { return root_ / "home/.cache/app.ovrant.dravik/audio"; }

 private:
  // Before the home: the servers start in the environment the program was given.
  bool servers_up_;
  testing::TempHome home_;
  std::filesystem::path root_;
  std::filesystem::path trace_;
  bool ready_ = false;
};

}  // namespace dravik::bench
