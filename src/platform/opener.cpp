#include "platform/opener.h"
#include "base/thread.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/process_tree.h"

extern char** environ;

namespace dravik::platform {

Status open_with_default_application(const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A session of its own, so that the program it opens (which outlives xdg-open and is then
  // re-parented to us) is the user's and stays when Dravik quits.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    return make_error(fmt::format("cannot start xdg-open: {}", std::strerror(failed)));
  spare_session(pid);
  // xdg-open hands over and ends; reaped here so that it leaves no zombie.
  // Without the thread the process is reaped with the app's other children at exit.
  (void)launch_detached([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return Ok{};
}

}  // namespace dravik::platform
