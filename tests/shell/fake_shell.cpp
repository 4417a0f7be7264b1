/*
 * Keeps windows as records in a map and imitates what a window system does to them. Calls made
 * through the shell interface write a line to `ops` first, then change the record and, for moves
 * and resizes, tell the window's handlers; the user_ and manager_ calls take the same path without
 * the line. Both ways of closing meet in request_close, which asks the close handlers and then
 * erases the record. Handlers run inside the call that caused them, so they may call back into the
 * shell before it returns.
 */
#include "shell/fake_shell.h"

#include <cmath>

#include <fmt/format.h>

namespace dravik::testing {

using platform::CloseDecision;
using platform::PhysicalPosition;
using platform::PhysicalSize;

namespace {

// fmt writes a whole double without a fraction, so 110.0 and 25.0 give "110x25", while 110.5 would
// show as "110.5x25".
std::string size_text(double width, double height) { return fmt::format("{}x{}", width, height); }

}  // namespace

// A window already held under this label is replaced, its handlers included. No event is fired.
void FakeShell::add_window(const std::string& label, PhysicalSize size, bool visible) {
  Window window;
  window.options.label = label;
  window.size = size;
  window.visible = visible;
  windows[label] = std::move(window);
}

void FakeShell::user_move(const std::string& label, PhysicalPosition position) {
  auto found = windows.find(label);
  if (found == windows.end()) return;
  found->second.position = position;
  // The record is changed before the event goes out, so a handler that asks for the position gets
  // the new one.
  fire(label, platform::WindowMoved{position});
}

void FakeShell::user_resize(const std::string& label, PhysicalSize size) {
  auto found = windows.find(label);
  if (found == windows.end()) return;
  found->second.size = size;
  fire(label, platform::WindowResized{size});
}

void FakeShell::manager_close(const std::string& label) { request_close(label); }

Status FakeShell::create_window(const platform::WindowOptions& options) {
  // A refused duplicate returns before the op is written, so `ops` holds no "create" line for it.
  if (window_exists(options.label)) {
    return make_error(fmt::format("a window labelled `{}` already exists", options.label));
  }
  op(fmt::format("create {} {}", options.label,
                 size_text(options.inner_size.width, options.inner_size.height)));
  Window window;
  window.options = options;
  window.visible = options.visible;
  // Logical units are taken as physical pixels, a scale of 1. Sizes drop their fraction (110.9
  // becomes 110), while positions below are rounded (10.6 becomes 11).
  window.size = {static_cast<std::uint32_t>(options.inner_size.width),
                 static_cast<std::uint32_t>(options.inner_size.height)};
  if (options.position) {
    window.position = {static_cast<std::int32_t>(std::lround(options.position->x)),
                       static_cast<std::int32_t>(std::lround(options.position->y))};
  }
  windows[options.label] = std::move(window);
  return Ok{};
}

std::vector<std::string> FakeShell::window_labels() {
  std::vector<std::string> labels;
  // The map is sorted, so labels come out in alphabetical order and not in order of creation.
  for (const auto& [label, window] : windows) labels.push_back(label);
  return labels;
}

void FakeShell::show(const std::string& label) {
  op("show " + label);
  // The op is written even for an unknown label. The check matters because windows[label] would
  // otherwise create an empty window.
  if (window_exists(label)) windows[label].visible = true;
}

void FakeShell::hide(const std::string& label) {
  op("hide " + label);
  if (window_exists(label)) windows[label].visible = false;
}

void FakeShell::set_focus(const std::string& label) { op("focus " + label); }

void FakeShell::minimize(const std::string& label) {
  op("minimize " + label);
  if (window_exists(label)) windows[label].minimized = true;
}

void FakeShell::unminimize(const std::string& label) {
  op("unminimize " + label);
  if (window_exists(label)) windows[label].minimized = false;
}

void FakeShell::close(const std::string& label) {
  op("close " + label);
  request_close(label);
}

void FakeShell::center(const std::string& label) { op("center " + label); }

void FakeShell::set_size(const std::string& label, platform::LogicalSize size) {
  op(fmt::format("size {} {}", label, size_text(size.width, size.height)));
  if (!window_exists(label)) return;
  PhysicalSize physical{static_cast<std::uint32_t>(size.width),
                        static_cast<std::uint32_t>(size.height)};
  windows[label].size = physical;
  // Handlers get the size cut to whole pixels, while the op keeps the logical values as passed.
  fire(label, platform::WindowResized{physical});
}

void FakeShell::set_min_size(const std::string& label, platform::LogicalSize size) {
  // The minimum is recorded but not enforced: a later set_size may go below it.
  op(fmt::format("min_size {} {}", label, size_text(size.width, size.height)));
}

void FakeShell::set_position(const std::string& label, PhysicalPosition position) {
  op(fmt::format("position {} {},{}", label, position.x, position.y));
  if (!window_exists(label)) return;
  windows[label].position = position;
  fire(label, platform::WindowMoved{position});
}

void FakeShell::set_resizable(const std::string& label, bool resizable) {
  op(fmt::format("resizable {} {}", label, resizable ? 1 : 0));
}

Result<PhysicalPosition> FakeShell::inner_position(const std::string& label) {
  if (!window_exists(label)) return make_error("no window " + label);
  return windows[label].position;
}

Result<PhysicalSize> FakeShell::inner_size(const std::string& label) {
  if (!window_exists(label)) return make_error("no window " + label);
  return windows[label].size;
}

Result<bool> FakeShell::is_minimized(const std::string& label) {
  // A test can make the query fail for a window that exists; a missing window gives the same
  // error.
  if (minimized_query_fails || !window_exists(label)) return make_error("no answer");
  return windows[label].minimized;
}

Result<bool> FakeShell::is_visible(const std::string& label) {
  if (visible_query_fails || !window_exists(label)) return make_error("no answer");
  return windows[label].visible;
}

Result<std::vector<platform::MonitorInfo>> FakeShell::available_monitors() {
  if (monitors_fail) return make_error("no monitors");
  return monitors;
}

void FakeShell::add_window_event_handler(const std::string& label,
                                         platform::WindowEventHandler handler) {
  // A handler for an unknown label is dropped without an error, so the window must be created
  // first.
  if (window_exists(label)) windows[label].event_handlers.push_back(std::move(handler));
}

void FakeShell::add_close_request_handler(const std::string& label,
                                          platform::CloseRequestHandler handler) {
  if (window_exists(label)) windows[label].close_handlers.push_back(std::move(handler));
}

void FakeShell::fire(const std::string& label, const platform::WindowEvent& event) {
  if (!window_exists(label)) return;
  // A copy: a handler may add handlers or close the window.
  std::vector<platform::WindowEventHandler> handlers = windows[label].event_handlers;
  // If one handler closes the window, the handlers left in the copy still get this event.
  for (const auto& handler : handlers) handler(event);
}

void FakeShell::request_close(const std::string& label) {
  if (!window_exists(label)) return;
  std::vector<platform::CloseRequestHandler> handlers = windows[label].close_handlers;
  bool refused = false;
  // handler() stands left of ||, so each handler is asked even after a refusal, and one refusal is
  // enough to keep the window.
  for (const auto& handler : handlers) refused = handler() == CloseDecision::Refuse || refused;
  // A close handler may itself have closed the window. That inner call has already sent
  // WindowDestroyed, and going on would send it twice or bring the record back through
  // windows[label].
  if (refused || !window_exists(label)) return;
  std::vector<platform::WindowEventHandler> event_handlers = windows[label].event_handlers;
  // Erased before the event, so handlers find the window gone and may create another with the same
  // label. Their list is copied first because it dies with the record.
  windows.erase(label);
  for (const auto& handler : event_handlers) handler(platform::WindowDestroyed{});
}

}  // namespace dravik::testing
