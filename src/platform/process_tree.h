#pragma once

// Ending every descendant of a process: the crash reporter's copy, FFmpeg, the
// MCP servers and whatever they started themselves. Processes are found
// through /proc's parent links, and each is signalled through a pidfd opened
// while it is known to be the process the snapshot saw, so a pid that was
// freed and reused meanwhile is never hit.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"

namespace dravik::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot: tells a reused pid apart
  bool zombie = false;           // ended, waiting for its parent to reap it
  pid_t session = 0;
  pid_t group = 0;  // its process group
};

// One process as /proc shows it now (also a zombie); nothing once it is gone.
std::optional<ProcessEntry> read_process(pid_t pid);

// Every process of the system, read once from /proc.
Result<std::vector<ProcessEntry>> snapshot_processes();

// The entries below `root` through the parent links (root itself excluded),
// each parent before its children.
std::vector<ProcessEntry> descendants_of(const std::vector<ProcessEntry>& snapshot, pid_t root);

enum class KillOutcome {
  Killed,       // SIGKILL was sent to it
  AlreadyGone,  // it had ended (or its pid now names another process)
  Refused,      // the system did not let us signal it
};

struct KilledProcess {
  pid_t pid = 0;
  KillOutcome outcome = KillOutcome::Killed;
};

// Sends SIGKILL to each entry that is still the process the snapshot saw.
std::vector<KilledProcess> kill_processes(const std::vector<ProcessEntry>& entries);

// What the desktop was asked to open (a browser, a file manager) is the user's, not ours: the
// opener starts it in a session of its own and names that session here. Once its launcher has
// ended it is re-parented to this process (a subreaper), yet kill_process_tree leaves it and
// everything below it alone.
void spare_session(pid_t session);

// Kills every descendant of `root`, taking new snapshots until none finds a
// descendant that is alive and not yet dealt with (a child may fork while its
// tree is being killed), except the spared sessions. One entry per process
// dealt with. Fails when /proc cannot be read.
Result<std::vector<KilledProcess>> kill_process_tree(pid_t root);

// Whether kill_process_tree has been asked to end this process's own tree
// (the exit's kill switch): a child that ends from then on was ended by us.
bool killing_own_tree();

// Orphaned descendants are then re-parented to this process instead of init,
// so they stay in its tree and are killed with it.
Status become_child_subreaper();

}  // namespace dravik::platform
