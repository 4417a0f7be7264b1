#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/gtk/shell_window.h"

namespace dravik::platform {

// The desktop shell as feature code sees it: windows with web views, reached by
// label. Every method may be called from any thread. The main thread owns the
// windows: from another thread, operations are posted to it without waiting and
// queries wait for its answer (so never query while holding a lock that the main
// thread may take); on the main thread both run at once. A wait for the main
// thread is bounded: a query fails when the loop has ended or does not answer
// in time.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `work` on the main thread later, even when called from it; never blocks.
  virtual void dispatch(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs `work` on the main thread and waits until it has run (at once when
  // called from it). Fails when the loop has ended or has not got to it in
  // time; `work` may then still run later, or never.
  virtual Status ask(std::function<void()> work) = 0;

  // Builds a window and its web view; waits for the main thread.
  virtual Status create_window(const WindowOptions& options) = 0;
  // False also when the main thread does not answer.
  virtual bool window_exists(const std::string& label) = 0;
  // Labels of the windows that exist now.
  virtual std::vector<std::string> window_labels() = 0;

  // Operations; a missing window is ignored.
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void set_focus(const std::string& label) = 0;
  virtual void minimize(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  // Asks the close-request handlers first; the window is destroyed unless one refuses.
  virtual void close(const std::string& label) = 0;
  virtual void center(const std::string& label) = 0;
  virtual void set_size(const std::string& label, LogicalSize size) = 0;
  virtual void set_min_size(const std::string& label, LogicalSize size) = 0;
  virtual void set_position(const std::string& label, PhysicalPosition position) = 0;
  virtual void set_resizable(const std::string& label, bool resizable) = 0;
  // Runs a script in the window's page (main frame); nothing comes back.
  virtual void evaluate_script(const std::string& label, std::string script) = 0;

  // Queries.
  virtual Result<PhysicalPosition> inner_position(const std::string& label) = 0;
  virtual Result<PhysicalSize> inner_size(const std::string& label) = 0;
  virtual Result<bool> is_minimized(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<std::vector<MonitorInfo>> available_monitors() = 0;

  // Handlers stay for the life of the window.
  virtual void add_window_event_handler(const std::string& label, WindowEventHandler handler) = 0;
  virtual void add_close_request_handler(const std::string& label, CloseRequestHandler handler) = 0;
};

}  // namespace dravik::platform
