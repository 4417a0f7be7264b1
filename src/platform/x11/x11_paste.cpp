#include "platform/x11/x11_paste.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "log/modules.h"

namespace dravik::platform {
namespace {

// The WM_CLASS names (instance, class) of the window, when it carries them.
std::optional<std::pair<std::string, std::string>> window_class(Display* d, Window window) {
  XClassHint hint{};
  if (XGetClassHint(d, window, &hint) == 0) return std::nullopt;
  std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "",
                                            hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

std::vector<Window> children_of(Display* d, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (XQueryTree(d, window, &root, &parent, &children, &count) == 0) return out;
  out.assign(children, children + count);
  if (children) XFree(children);
  return out;
}

Window parent_of(Display* d, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, window, &root, &parent, &children, &count) == 0) return None;
  if (children) XFree(children);
  return parent == root ? None : parent;
}

// The window that takes the keys: the focus window, or, while the focus follows the pointer
// (no window manager), the deepest window under the pointer.
Window key_window(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus != None && focus != PointerRoot) return focus;
  Window window = DefaultRootWindow(d);
  for (int depth = 0; depth < 32; ++depth) {
    Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, window, &root, &child, &root_x, &root_y, &x, &y, &mask) ||
        child == None) {
      break;
    }
    window = child;
  }
  return window == DefaultRootWindow(d) ? None : window;
}

// The class of the application the window belongs to: the window or its nearest ancestor that
// names one, or, for a window manager's frame, the client inside it.
std::optional<std::pair<std::string, std::string>> application_class(Display* d, Window window) {
  for (Window up = window; up != None; up = parent_of(d, up)) {
    if (auto names = window_class(d, up)) return names;
  }
  std::vector<Window> level{window};
  for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      for (Window child : children_of(d, w)) {
        if (auto names = window_class(d, child)) return names;
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<X11Paste>> X11Paste::open(const std::string& display_name) {
  auto connected = connect_x_display(display_name);
  if (!connected) return Error{connected.error()};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connected->get(), &event_base, &error_base, &major, &minor)) {
    return make_error("The X display has no XTest");
  }
  return std::unique_ptr<X11Paste>(new X11Paste(std::move(*connected)));
}

PasteKeys X11Paste::keys_for_focus() {
  std::lock_guard lock(mutex_);
  Display* d = display_.get();
  std::optional<std::pair<std::string, std::string>> names;
  if (Window window = key_window(d); window != None) names = application_class(d, window);
  // A window gone meanwhile answers with an error, which says only that it is gone.
  XSync(d, False);
  take_x_errors(d);
  if (!names) return PasteKeys::ControlV;
  PasteKeys keys = paste_keys_for_application(names->first, names->second);
  platform_log().debug("Pasting into {} ({}) with {}", names->first, names->second,
                       describe_paste_keys(keys));
  return keys;
}

PasteKeysOutcome X11Paste::send_keys(PasteKeys keys) {
  std::lock_guard lock(mutex_);
  Display* d = display_.get();
  // Modifiers first, the key pressed and released, then the modifiers released in reverse.
  std::vector<KeySym> modifiers;
  KeySym main_key = XK_v;
  switch (keys) {
    case PasteKeys::ControlV:
      modifiers = {XK_Control_L};
      break;
    case PasteKeys::ControlShiftV:
      modifiers = {XK_Control_L, XK_Shift_L};
      break;
    case PasteKeys::ShiftInsert:
      modifiers = {XK_Shift_L};
      main_key = XK_Insert;
      break;
  }
  std::vector<std::pair<KeyCode, bool>> events;
  for (KeySym sym : modifiers) events.emplace_back(XKeysymToKeycode(d, sym), true);
  events.emplace_back(XKeysymToKeycode(d, main_key), true);
  events.emplace_back(XKeysymToKeycode(d, main_key), false);
  for (auto sym = modifiers.rbegin(); sym != modifiers.rend(); ++sym) {
    events.emplace_back(XKeysymToKeycode(d, *sym), false);
  }
  if (std::ranges::any_of(events, [](const auto& e) { return e.first == 0; })) {
    return PasteKeysOutcome::Refused;
  }
  std::size_t sent = 0;
  for (; sent < events.size(); ++sent) {
    if (!XTestFakeKeyEvent(d, events[sent].first, events[sent].second ? True : False,
                           CurrentTime)) {
      break;
    }
  }
  if (sent < events.size()) {
    // Let go of what is still held, so no key stays down.
    std::vector<KeyCode> held;
    for (std::size_t i = 0; i < sent; ++i) {
      if (events[i].second) {
        held.push_back(events[i].first);
      } else {
        std::erase(held, events[i].first);
      }
    }
    for (auto key = held.rbegin(); key != held.rend(); ++key) {
      XTestFakeKeyEvent(d, *key, False, CurrentTime);
    }
  }
  XSync(d, False);
  if (sent < events.size() || !take_x_errors(d).empty()) return PasteKeysOutcome::Refused;
  return PasteKeysOutcome::Sent;
}

}  // namespace dravik::platform
