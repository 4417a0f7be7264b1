#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace dravik::testing {

// Keys pressed and released through XTest on the test display, each event delayed on the X
// server's own clock: how long a key is held is then the server's measure, whatever the load of
// the machine, and so are the time stamps of the events a grab receives. Keys are written as
// xdotool writes them: "ctrl+space", "ctrl+shift+s", "Escape" (ctrl, alt, shift and super stand
// for the left-hand keys, every other name is a keysym name).
class XTestKeys {
 public:
  XTestKeys();
  ~XTestKeys();
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;

  // Presses the keys in order, holds them for `held` of server time and releases them in the
  // reverse order; returns once the server has generated every event.
  void hold(const std::string& keys, std::chrono::milliseconds held);
  void press(const std::string& keys);
  void release(const std::string& keys);

 private:
  void send(const std::string& keys, bool press, std::chrono::milliseconds first_delay);
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace dravik::testing
