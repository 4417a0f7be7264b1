/*
 * Lets code that takes a `platform::Shell` run in a test without opening windows. Work given to
 * `dispatch` or `ask` has finished when the call returns, so the next line of the test sees its
 * effects. No state is kept: after `create_window` reports success, `window_exists` still answers
 * false.
 */
#pragma once

// A desktop shell with no windows, for tests whose state and processor only need a handle: work
// runs at once on the caller's thread, window calls do nothing, window queries fail.

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace dravik::testing {

class NoWindowShell : public platform::Shell {
 public:
  // Work runs inside the call, so a caller holding a plain mutex that the work also locks would
  // deadlock.
  void dispatch(std::function<void()> work) override { work(); }
  // True on whichever thread asks, so it cannot show that code ran on the wrong one.
  bool is_main_thread() const override { return true; }
  Status ask(std::function<void()> work) override {
    work();
    return Ok{};
  }
  Status create_window(const platform::WindowOptions&) override { return Ok{}; }
  bool window_exists(const std::string&) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  void show(const std::string&) override {}
  void hide(const std::string&) override {}
  void set_focus(const std::string&) override {}
  void minimize(const std::string&) override {}
  void unminimize(const std::string&) override {}
  void close(const std::string&) override {}
  void center(const std::string&) override {}
  void set_size(const std::string&, platform::LogicalSize) override {}
  void set_min_size(const std::string&, platform::LogicalSize) override {}
  void set_position(const std::string&, platform::PhysicalPosition) override {}
  void set_resizable(const std::string&, bool) override {}
  void evaluate_script(const std::string&, std::string) override {}
  // Position and size have no neutral answer and give an error, whereas minimized and visible
  // below succeed with false.
  Result<platform::PhysicalPosition> inner_position(const std::string&) override {
    return make_error("no window");
  }
  Result<platform::PhysicalSize> inner_size(const std::string&) override {
    return make_error("no window");
  }
  Result<bool> is_minimized(const std::string&) override { return false; }
  Result<bool> is_visible(const std::string&) override { return false; }
  Result<std::vector<platform::MonitorInfo>> available_monitors() override {
    return std::vector<platform::MonitorInfo>{};
  }
  // Handlers are dropped, so no window event or close request reaches the code under test.
  void add_window_event_handler(const std::string&, platform::WindowEventHandler) override {}
  void add_close_request_handler(const std::string&, platform::CloseRequestHandler) override {}
};

}  // namespace dravik::testing
