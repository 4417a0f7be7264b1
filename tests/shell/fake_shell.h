#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace dravik::testing {

// A window system in memory, for the window listeners. Every operation is written
// to `ops` in call order ("create recorder 110x25", "show recorder",
// "position recorder 10,20", "size recorder 500x400", "min_size ...", "resizable
// recorder 1", "close settings", ...); queries are not. Moves and resizes reach the
// window's event handlers as the real shell's do; close asks the close handlers
// and destroys the window unless one refuses. Single-threaded: the caller's thread
// is the main thread.
class FakeShell final : public platform::Shell {
 public:
  struct Window {
    platform::WindowOptions options;
    bool visible = false;
    bool minimized = false;
    platform::PhysicalPosition position;
    platform::PhysicalSize size;
    std::vector<platform::WindowEventHandler> event_handlers;
    std::vector<platform::CloseRequestHandler> close_handlers;
  };

  std::vector<std::string> ops;
  std::map<std::string, Window> windows;
  std::vector<platform::MonitorInfo> monitors{{"screen", {0, 0}, {1920, 1080}, 1.0}};
  bool monitors_fail = false;
  bool minimized_query_fails = false;
  bool visible_query_fails = false;

  // Puts a window in place without writing an op.
  void add_window(const std::string& label, platform::PhysicalSize size, bool visible);
  // What the user or the window manager does.
  void user_move(const std::string& label, platform::PhysicalPosition position);
  void user_resize(const std::string& label, platform::PhysicalSize size);
  void manager_close(const std::string& label);

  void dispatch(std::function<void()> work) override { queued_.push_back(std::move(work)); }
  bool is_main_thread() const override { return true; }
  // The caller's thread is the main thread: the work runs at once.
  Status ask(std::function<void()> work) override {
    work();
    return Ok{};
  }

  Status create_window(const platform::WindowOptions& options) override;
  bool window_exists(const std::string& label) override { return windows.count(label) != 0; }
  std::vector<std::string> window_labels() override;

  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void set_focus(const std::string& label) override;
  void minimize(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void close(const std::string& label) override;
  void center(const std::string& label) override;
  void set_size(const std::string& label, platform::LogicalSize size) override;
  void set_min_size(const std::string& label, platform::LogicalSize size) override;
  void set_position(const std::string& label, platform::PhysicalPosition position) override;
  void set_resizable(const std::string& label, bool resizable) override;
  void evaluate_script(const std::string&, std::string) override {}

  Result<platform::PhysicalPosition> inner_position(const std::string& label) override;
  Result<platform::PhysicalSize> inner_size(const std::string& label) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<std::vector<platform::MonitorInfo>> available_monitors() override;

  void add_window_event_handler(const std::string& label,
                                platform::WindowEventHandler handler) override;
  void add_close_request_handler(const std::string& label,
                                 platform::CloseRequestHandler handler) override;

 private:
  void op(const std::string& text) { ops.push_back(text); }
  void fire(const std::string& label, const platform::WindowEvent& event);
  void request_close(const std::string& label);

  std::deque<std::function<void()>> queued_;
};

}  // namespace dravik::testing
