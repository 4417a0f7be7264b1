#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace dravik::platform {

// Logical pixels are device-independent; physical pixels are the screen's own
// (logical times the monitor's scale factor).
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct MonitorInfo {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// What a new window looks like; every window carries one web view showing `page`.
struct WindowOptions {
  std::string label;
  std::string page;  // path of an embedded page, e.g. "recorder.html"
  std::string title;
  LogicalSize inner_size{800, 600};
  bool resizable = true;
  bool visible = true;
  bool transparent = false;  // only where a compositor runs
  bool decorations = true;
  bool always_on_top = false;
  bool focused = true;    // takes the focus when it is shown
  bool centered = false;  // centred on the screen when built
  std::optional<LogicalSize> min_size;
  std::optional<LogicalPosition> position;
};

struct WindowMoved {
  PhysicalPosition position;  // new inner position
};
struct WindowResized {
  PhysicalSize size;  // new inner size
};
struct WindowMinimized {
  bool minimized = false;  // the system minimised (true) or restored (false) it
};
struct WindowDestroyed {};

using WindowEvent = std::variant<WindowMoved, WindowResized, WindowMinimized, WindowDestroyed>;

// Handlers run on the main thread.
using WindowEventHandler = std::function<void(const WindowEvent&)>;

enum class CloseDecision { Allow, Refuse };
// Asked before a window closes, whether the user or the program asked for it;
// one Refuse keeps the window.
using CloseRequestHandler = std::function<CloseDecision()>;

}  // namespace dravik::platform
