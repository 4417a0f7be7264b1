#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace dravik::testing {

// A StatusNotifierWatcher of the test's own on the bus at `address`: owns
// org.kde.StatusNotifierWatcher, says a host is there, and records the tray
// items that register, on a GLib loop of its own thread.
class SniWatcher {
 public:
  explicit SniWatcher(const std::string& address);
  ~SniWatcher();
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;

  // Whether it owns the name.
  bool wait_until_owned(std::chrono::milliseconds timeout);

  struct Item {
    std::string bus_name;     // the registering connection's unique name
    std::string object_path;  // where its org.kde.StatusNotifierItem lives
  };
  std::optional<Item> wait_for_item(std::chrono::milliseconds timeout);

  struct State;

 private:
  State* state_;
  std::thread thread_;
};

}  // namespace dravik::testing
