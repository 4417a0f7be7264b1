#include "platform/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/file.h"

namespace dravik::platform {
namespace {

std::atomic<bool> own_tree_killed{false};

std::mutex& spared_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by spared_mutex().
std::set<pid_t>& spared_sessions() {
  static std::set<pid_t> sessions;
  return sessions;
}

class Dir {
 public:
  explicit Dir(DIR* dir) : dir_(dir) {}
  ~Dir() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// /proc/<pid>/stat: "pid (comm) state ppid ..." with the start time as the
// 22nd field; comm may hold blanks and parentheses, so fields are counted from
// the last ')'.
std::optional<ProcessEntry> read_stat(pid_t pid) {
  std::string path = fmt::format("/proc/{}/stat", pid);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buffer[1024];
  ssize_t size = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (size <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(size));
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  // Fields from 3 (state) on, separated by single blanks.
  std::vector<std::string_view> fields;
  while (!text.empty() && fields.size() < 20) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::size_t end = text.find(' ');
    fields.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  }
  if (fields.size() < 20) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.zombie = fields[0] == "Z" || fields[0] == "X";
  std::string_view parent = fields[1];
  std::from_chars(parent.data(), parent.data() + parent.size(), entry.parent);
  std::string_view group = fields[2];
  std::from_chars(group.data(), group.data() + group.size(), entry.group);
  std::string_view session = fields[3];
  std::from_chars(session.data(), session.data() + session.size(), entry.session);
  std::string_view start = fields[19];
  std::from_chars(start.data(), start.data() + start.size(), entry.start_time);
  return entry;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool same_process(const ProcessEntry& seen, const std::optional<ProcessEntry>& now) {
  return now && now->start_time == seen.start_time && !now->zombie;
}

KillOutcome kill_one(const ProcessEntry& entry) {
  if (entry.zombie) return KillOutcome::AlreadyGone;
  UniqueFd pidfd(pidfd_open(entry.pid));
  if (pidfd.get() < 0 && errno == ESRCH) return KillOutcome::AlreadyGone;
  // Opened first, checked second: if the check still finds the snapshot's
  // process, the pidfd refers to it, and it keeps referring to it even when
  // the pid is freed and reused before the signal goes out.
  if (!same_process(entry, read_stat(entry.pid))) return KillOutcome::AlreadyGone;
  int result = pidfd.get() >= 0 ? pidfd_send_signal(pidfd.get(), SIGKILL)
                                // Kernels before 5.3: a narrow window remains.
                                : ::kill(entry.pid, SIGKILL);
  if (result == 0) return KillOutcome::Killed;
  return errno == ESRCH ? KillOutcome::AlreadyGone : KillOutcome::Refused;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) { return read_stat(pid); }

Result<std::vector<ProcessEntry>> snapshot_processes() {
  Dir proc(opendir("/proc"));
  if (proc.get() == nullptr) {
    return make_error(fmt::format("cannot read /proc: {}", std::strerror(errno)));
  }
  std::vector<ProcessEntry> entries;
  while (dirent* item = readdir(proc.get())) {
    std::optional<pid_t> pid = parse_pid(item->d_name);
    if (!pid) continue;
    // A process that ended while the folder was read is simply not in the snapshot.
    if (std::optional<ProcessEntry> entry = read_stat(*pid)) entries.push_back(*entry);
  }
  return entries;
}

std::vector<ProcessEntry> descendants_of(const std::vector<ProcessEntry>& snapshot, pid_t root) {
  std::multimap<pid_t, const ProcessEntry*> children;
  for (const ProcessEntry& entry : snapshot) children.emplace(entry.parent, &entry);
  std::vector<ProcessEntry> out;
  std::set<pid_t> seen{root};
  std::vector<pid_t> parents{root};
  // Breadth first, so parents come before their children; `seen` guards
  // against a snapshot whose links form a loop (pids reused while it was taken).
  for (std::size_t next = 0; next < parents.size(); ++next) {
    auto [begin, end] = children.equal_range(parents[next]);
    for (auto it = begin; it != end; ++it) {
      if (!seen.insert(it->second->pid).second) continue;
      out.push_back(*it->second);
      parents.push_back(it->second->pid);
    }
  }
  return out;
}

std::vector<KilledProcess> kill_processes(const std::vector<ProcessEntry>& entries) {
  std::vector<KilledProcess> out;
  out.reserve(entries.size());
  for (const ProcessEntry& entry : entries) out.push_back({entry.pid, kill_one(entry)});
  return out;
}

void spare_session(pid_t session) {
  std::lock_guard lock(spared_mutex());
  spared_sessions().insert(session);
}

Result<std::vector<KilledProcess>> kill_process_tree(pid_t root) {
  if (root == ::getpid()) own_tree_killed.store(true);
  std::set<pid_t> spared_roots;
  {
    std::lock_guard lock(spared_mutex());
    spared_roots = spared_sessions();
  }
  std::vector<KilledProcess> dealt_with;
  std::set<std::pair<pid_t, std::uint64_t>> done;
  // Each round ends the processes that forked during the one before; a tree
  // that keeps forking faster than that is stopped at the limit.
  for (int round = 0; round < 16; ++round) {
    Result<std::vector<ProcessEntry>> snapshot = snapshot_processes();
    if (!snapshot.ok()) return make_error(snapshot.error());
    std::vector<ProcessEntry> pending;
    std::set<pid_t> spared;  // parents come before their children
    for (const ProcessEntry& entry : descendants_of(*snapshot, root)) {
      if (spared_roots.contains(entry.session) || spared.contains(entry.parent)) {
        spared.insert(entry.pid);
        continue;
      }
      if (done.contains({entry.pid, entry.start_time})) continue;
      // Zombies left from a later round were counted when first seen alive.
      if (round > 0 && entry.zombie) continue;
      done.insert({entry.pid, entry.start_time});
      pending.push_back(entry);
    }
    if (pending.empty()) break;
    for (const KilledProcess& killed : kill_processes(pending)) dealt_with.push_back(killed);
  }
  return dealt_with;
}

bool killing_own_tree() { return own_tree_killed.load(); }

Status become_child_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    return make_error(fmt::format("PR_SET_CHILD_SUBREAPER: {}", std::strerror(errno)));
  }
  return Ok{};
}

}  // namespace dravik::platform
