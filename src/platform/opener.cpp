#include "platform/opener.h"

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/process_tree.h"

namespace dravik::platform {

Status open_with_default_application(const std::string& target) {
  // A session of its own, so that the program it opens (which outlives xdg-open and is then
  // re-parented to us) is the user's and stays when Dravik quits. Nobody waits for it: the
  // reaper takes xdg-open and, later, the program it left behind.
  Result<SpawnedChild> started = spawn_child(ChildProcessSpec{
      .program = "xdg-open",
      .arguments = {target},
      .input = ChildStream::Null,
      .output = ChildStream::Inherit,
      .error = ChildStream::Inherit,
      .grouping = ChildGrouping::OwnSession,
      .lifetime = ChildLifetime::Outlives,
      .reaping = ChildReaping::ByReaper,
  });
  if (!started.ok()) return make_error(fmt::format("cannot start xdg-open: {}", started.error()));
  spare_session(started->pid);
  return Ok{};
}

}  // namespace dravik::platform
