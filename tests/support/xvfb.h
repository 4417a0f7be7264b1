#pragma once

#include <string>

namespace dravik::testing {

// One Xvfb server per test process, started on first use on a display it picks itself
// (-displayfd), 1920x1080x24, no TCP. It sets DISPLAY for the process and ends with the process.
// When Xvfb cannot start, shared() fails the current test naming the reason (or the package
// "xvfb") and display() is empty.
class XvfbServer {
 public:
  static XvfbServer& shared();
  const std::string& display() const { return display_; }

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

 private:
  XvfbServer();

  std::string display_;
  std::string error_;
};

}  // namespace dravik::testing
