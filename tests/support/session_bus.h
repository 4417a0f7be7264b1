#pragma once

// A private D-Bus session bus of the test's own: dbus-daemon with a configuration of ours
// that by default starts no services on demand, so nothing the desktop installed (a keyring
// waiting for a password prompt nobody answers, a desktop portal probing for a compositor)
// joins a test uninvited.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/process.h"

namespace dravik::testing {

enum class BusServices {
  None,       // a name nobody owns stays unowned
  Installed,  // the installed session services start on demand, with the environment of the
              // moment the bus started (what a Wayland desktop's tests need: the portals)
};

class SessionBus {
 public:
  // Starts the daemon with its socket, configuration and output in `folder`; address() is
  // empty, and failure() says why, when no address came within `timeout`.
  explicit SessionBus(const std::filesystem::path& folder,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      BusServices services = BusServices::None);

  const std::string& address() const { return address_; }
  std::string failure() const;
  void stop() { daemon_.stop(); }

 private:
  std::filesystem::path folder_;
  BackgroundProcess daemon_;
  std::string address_;
};

}  // namespace dravik::testing
