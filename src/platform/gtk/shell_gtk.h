#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gtk/webview_assets.h"
#include "platform/ipc/ipc_registry.h"
#include "platform/shell.h"

namespace dravik::platform {

// Pixels of 8-bit RGBA, rows from the top; they must outlive the shell.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::string_view pixels;
};

struct GtkShellOptions {
  AssetProvider assets;  // answers every request of the pages' own origin
  AssetServing serving;
  RgbaImage default_icon;  // of every window (none when empty)
  // How long another thread waits for the main thread before its question fails.
  std::chrono::milliseconds answer_timeout = std::chrono::seconds(10);
};

// Without a GPU, the web processes paint on the CPU rather than through Mesa's software GL, which
// only emulates one at a greater cost, and the GL that compositing still takes stays on its
// caller's thread instead of waking one thread per core for every frame. Both go into this
// process's environment, which the web processes inherit. Call it before the first thread
// starts: glibc's setenv frees the array that a getenv on another thread may be reading.
// A setting of the person's own stands.
void prefer_cpu_drawing_without_gpu();

// The shell on GTK 3 and WebKitGTK 4.1 under X11. One per process.
class GtkShell final : public Shell {
 public:
  // Opens the X11 display; the calling thread becomes the main thread.
  static Result<std::unique_ptr<GtkShell>> create(GtkShellOptions options);
  ~GtkShell() override;

  // The commands pages can invoke; change them on the main thread only.
  IpcRegistry& commands();

  // Main thread: runs the loop until quit(), with or without windows.
  void run();
  // Any thread.
  void quit();
  // Main thread, before the loop runs: a window with `title` and `text` that waits until the
  // person closes it (a start that fails is seen even without a terminal).
  void show_error_message(const std::string& title, const std::string& text);

  void dispatch(std::function<void()> work) override;
  bool is_main_thread() const override;
  Status ask(std::function<void()> work) override;

  Status create_window(const WindowOptions& options) override;
  bool window_exists(const std::string& label) override;
  std::vector<std::string> window_labels() override;

  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void set_focus(const std::string& label) override;
  void minimize(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void close(const std::string& label) override;
  void center(const std::string& label) override;
  void set_size(const std::string& label, LogicalSize size) override;
  void set_min_size(const std::string& label, LogicalSize size) override;
  void set_position(const std::string& label, PhysicalPosition position) override;
  void set_resizable(const std::string& label, bool resizable) override;
  void evaluate_script(const std::string& label, std::string script) override;
  // The window follows the pointer until the button is released (the window
  // manager moves it).
  void start_dragging(const std::string& label);
  void toggle_maximize(const std::string& label);

  Result<PhysicalPosition> inner_position(const std::string& label) override;
  Result<PhysicalSize> inner_size(const std::string& label) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<std::vector<MonitorInfo>> available_monitors() override;

  void add_window_event_handler(const std::string& label, WindowEventHandler handler) override;
  void add_close_request_handler(const std::string& label, CloseRequestHandler handler) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::platform
