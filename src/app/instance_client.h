#pragma once

// The client side of the single-instance socket: what a later launch tells the running Dravik,
// and how. Apart from the guard (single_instance.h), so that the launcher, which runs for every
// shortcut trigger, links nothing but this.

#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dravik {

struct SecondLaunch {
  std::vector<std::string> arguments;
  std::string working_directory;
  // When the launch began, in milliseconds of the system's monotonic clock (the clock every
  // process shares), as a key event's time: none from a launch that did not say.
  std::optional<std::uint32_t> monotonic_ms;
};

// This process's launch: its arguments after the program's name and its working folder.
SecondLaunch launch_of_this_process(int argc, char** argv);

// The launch as the socket carries it: {"arguments": [...], "cwd": "...", "monotonic_ms": n},
// the last only when set.
std::string launch_message(const SecondLaunch& launch);
Result<SecondLaunch> read_launch_message(std::string_view message);

// The monotonic clock's milliseconds now, truncated as SecondLaunch keeps them.
std::uint32_t monotonic_ms_now();

// The folder of the lock file and the socket: $XDG_RUNTIME_DIR, else the
// given fallback (created with mode 0700).
std::filesystem::path instance_dir(const std::filesystem::path& fallback);

// The failed system call `what`, with the system's words for errno.
Error system_error(const std::string& what);

// The socket the running Dravik listens on in `dir`.
std::filesystem::path instance_socket(const std::filesystem::path& dir);

// The socket's address; fails for a path longer than an address holds.
Result<sockaddr_un> socket_address(const std::filesystem::path& path);

// Reads from a socket until the peer shuts its side, within the peer's time-out and the
// message size limit.
Result<std::string> read_message(int fd);

// Tells the Dravik listening on `socket` about this launch: true when it acknowledged, false
// when none listens (not yet, or no more).
Result<bool> tell_instance(const std::filesystem::path& socket, const SecondLaunch& launch);

// Tells the running Dravik in `dir` about this launch without ever becoming it: for the
// shortcut trigger, which a desktop may run while no Dravik runs, and for the launcher, which
// starts the application only when none answers. Fails, saying so, when none answers.
Status tell_running_instance_only(const std::filesystem::path& dir, const SecondLaunch& launch);

}  // namespace dravik
