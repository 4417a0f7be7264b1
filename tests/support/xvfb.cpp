#include "support/xvfb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/tools.h"

namespace dravik::testing {
namespace {

constexpr int kStartTimeoutMs = 15000;

}  // namespace

XvfbServer& XvfbServer::shared() {
  // Never destroyed: the server must outlive every X connection of the process, including
  // those that threads still hold while the process exits (Xlib ends a process with status 1
  // when its server goes away under it). It dies with the process instead.
  static XvfbServer* server = new XvfbServer();
  if (server->display_.empty()) ADD_FAILURE() << server->error_;
  return *server;
}

XvfbServer::XvfbServer() {
  auto program = find_program("Xvfb");
  if (!program) {
    error_ = "Xvfb is missing: install the Debian package 'xvfb' (or run scripts/setup)";
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // Xvfb writes the display number it took to this descriptor once it accepts clients.
  std::string fd_text = std::to_string(fds[1]);
  std::string path = program->string();
  const char* argv[] = {path.c_str(),   "-displayfd", fd_text.c_str(), "-screen",  "0",
                        "1920x1080x24", "-nolisten",  "tcp",           "-noreset", nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Ends with the test process, crashed or not; SIGTERM lets it remove its lock file.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    fcntl(fds[1], F_SETFD, 0);
    int devnull = open("/dev/null", O_RDWR);
    // Xvfb's start-up warnings (missing fonts, xkb) would bury the test's own output.
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execv(path.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }

  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;  // Xvfb exited without naming a display
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    error_ = "Xvfb did not start within " + std::to_string(kStartTimeoutMs / 1000) + " s";
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  number.pop_back();
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  // The process's desktop is this X display, also when the tests run inside a Wayland session.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SWAYSOCK");
}

}  // namespace dravik::testing
