/*
 * Starts a dbus-daemon with a configuration written into the test's folder and learns its address
 * from what it prints. The constructor writes the file, launches the daemon with its output going
 * to bus.out and rereads that file every 20 ms until the address appears or the time is up. An
 * empty address means failure, and failure() then tells a daemon that did not start from one that
 * printed no address.
 */
#include "support/session_bus.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace dravik::testing {
namespace fs = std::filesystem;
namespace {

fs::path write_config(const fs::path& folder, BusServices services) {
  // The daemon creates its socket inside this folder, which must exist beforehand.
  fs::create_directories(folder / "socket");
  const fs::path config = folder / "bus.conf";
  // The stream is a temporary, closed at the end of the statement, so the text is flushed before
  // the daemon is started to read it.
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
      << (folder / "socket").string() << R"(</listen>
  <auth>EXTERNAL</auth>
)" << (services == BusServices::Installed ? "  <standard_session_servicedirs/>\n" : "")
      << R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  return config;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SessionBus::SessionBus(const fs::path& folder, std::chrono::milliseconds timeout,
                       BusServices services)
    : folder_(folder),
      daemon_({"dbus-daemon", "--config-file=" + write_config(folder, services).string(),
               "--nofork", "--print-address=1"},
              folder / "bus.out") {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (address_.empty() && daemon_.started() && std::chrono::steady_clock::now() < deadline) {
    // The daemon's own warnings share the file: the address is the line that starts "unix:".
    std::istringstream out(read_all(folder_ / "bus.out"));
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("unix:")) address_ = line;
    }
    if (address_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string SessionBus::failure() const {
  if (!daemon_.started()) return "dbus-daemon did not start: " + daemon_.error();
  return "dbus-daemon gave no address; its output:\n" + read_all(folder_ / "bus.out");
}

}  // namespace dravik::testing
