#pragma once

// A private D-Bus session bus of the test's own: dbus-daemon with a configuration of ours
// that starts no services on demand, so nothing the desktop installed (a keyring waiting
// for a password prompt nobody answers) joins a test uninvited.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/process.h"

namespace dravik::testing {

class SessionBus {
 public:
  // Starts the daemon with its socket, configuration and output in `folder`; address() is
  // empty, and failure() says why, when no address came within `timeout`.
  explicit SessionBus(const std::filesystem::path& folder,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const std::string& address() const { return address_; }
  std::string failure() const;
  void stop() { daemon_.stop(); }

 private:
  std::filesystem::path folder_;
  BackgroundProcess daemon_;
  std::string address_;
};

}  // namespace dravik::testing
