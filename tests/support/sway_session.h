#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace dravik::testing {

// sway, headless, with XWayland, for the length of one test: started as the unprivileged user
// "dravik-sway" when the test runs as root (sway refuses root), in a private runtime folder.
// It points this process at the session (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK, DISPLAY as
// XWayland's), as a program the person started in it would be, and puts them back at the end,
// when it stops everything it started.
class SwaySession {
 public:
  // `extra_config` joins sway's configuration (a person's own bindings, for one).
  explicit SwaySession(const std::string& extra_config = {});
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Whether sway and XWayland run; error() says why not.
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  const std::string& sway_socket() const { return sway_socket_; }
  const std::string& x_display() const { return x_display_; }

  // A client of the session, as its user, with the session's variables; its output goes to
  // `output_file` (empty: the test's own).
  BackgroundProcess& start_client(const std::vector<std::string>& argv,
                                  const std::filesystem::path& output_file = {});

  // A short-lived client as the session's user (XWayland admits only that user), waited for.
  CommandResult run_client(const std::vector<std::string>& argv, const std::string& input = {});

  // Gives `folder` and everything in it to the session's user, as a person's own files are
  // (when the test runs as root).
  void hand_over(const std::filesystem::path& folder) const;

  // swaymsg with these arguments against the session; its standard output.
  std::string swaymsg(const std::vector<std::string>& arguments);

  // Waits until the focused window goes by this app id (Wayland) or X11 class.
  bool wait_for_focus(const std::string& name,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  std::vector<std::string> as_session_user(const std::vector<std::string>& argv) const;

  std::string error_;
  std::filesystem::path runtime_dir_;
  std::string wayland_display_;
  std::string sway_socket_;
  std::string x_display_;
  std::optional<BackgroundProcess> sway_;
  std::vector<std::unique_ptr<BackgroundProcess>> clients_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// The lines a client has written into its output file so far.
std::vector<std::string> file_lines(const std::filesystem::path& file);

// Whether the file has this line, waiting for it at most `timeout`.
bool wait_for_line(const std::filesystem::path& file, const std::string& line,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The whole text of a file once it equals `expected` or the time is up.
std::string wait_for_file_text(const std::filesystem::path& file, const std::string& expected,
                               std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace dravik::testing
