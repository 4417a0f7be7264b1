#include "platform/x11/x11_keys.h"

// Xlib defines Status as a macro, so below our status type is spelled Result<Ok>.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "log/modules.h"
#include "platform/x11/x11_errors.h"

namespace dravik::platform {
namespace {

struct Grab {
  Shortcut shortcut;
  KeyCode keycode = 0;
  unsigned mask = 0;  // the X modifier mask without the lock variants
};

struct Delivery {
  Shortcut shortcut;
  ShortcutState state = ShortcutState::Pressed;
  KeyTime time;
};

// The server's modifier mapping: which modifier bits Alt, Super and NumLock sit on, and which
// keys act as each modifier. Only Shift, Lock and Control have fixed bits in X.
struct ModifierMap {
  unsigned alt = 0;
  unsigned super = 0;
  unsigned num_lock = 0;
  std::vector<KeyCode> control_keys;
  std::vector<KeyCode> shift_keys;
  std::vector<KeyCode> alt_keys;
  std::vector<KeyCode> super_keys;
};

ModifierMap read_modifier_map(Display* display) {
  ModifierMap map;
  XModifierKeymap* keymap = XGetModifierMapping(display);
  if (keymap == nullptr) return map;
  std::array<std::vector<KeyCode>, 8> rows;
  for (int row = 0; row < 8; ++row) {
    for (int i = 0; i < keymap->max_keypermod; ++i) {
      KeyCode keycode = keymap->modifiermap[row * keymap->max_keypermod + i];
      if (keycode == 0) continue;
      rows[row].push_back(keycode);
      if (row < Mod1MapIndex) continue;
      unsigned bit = 1u << row;
      for (int level = 0; level < 2; ++level) {
        KeySym sym = XkbKeycodeToKeysym(display, keycode, 0, level);
        if ((sym == XK_Alt_L || sym == XK_Alt_R) && map.alt == 0) map.alt = bit;
        if ((sym == XK_Super_L || sym == XK_Super_R) && map.super == 0) map.super = bit;
        if (sym == XK_Num_Lock && map.num_lock == 0) map.num_lock = bit;
      }
    }
  }
  XFreeModifiermap(keymap);
  map.control_keys = rows[ControlMapIndex];
  map.shift_keys = rows[ShiftMapIndex];
  for (int row = Mod1MapIndex; row < 8; ++row) {
    if (map.alt == (1u << row)) map.alt_keys = rows[row];
    if (map.super == (1u << row)) map.super_keys = rows[row];
  }
  return map;
}

}  // namespace

struct X11GlobalKeys::Impl {
  ShortcutHandler on_shortcut;
  std::function<void(std::function<void()>)> dispatch;
  Display* display = nullptr;
  Window root = 0;
  ModifierMap modifiers;
  int wake_fd = -1;
  std::thread reader;
  std::atomic<bool> stopping{false};

  // Serialises every use of `display`, so that the errors an XSync collects belong to the
  // requests just made, and guards the grab and key state below. The X error registry's lock
  // is only ever taken inside it (by the handler during an XSync), never around it.
  std::mutex mutex;
  std::vector<Grab> grabs;
  // Keys whose press was delivered and whose release was not: a second press of one is an
  // auto-repeat, a release of any other key is ignored.
  std::vector<std::pair<KeyCode, Shortcut>> down;
  // The XInput2 extension's major opcode when its raw key releases reach us, else -1.
  int xi_opcode = -1;

  ~Impl();
  void wake() const;
  void read_events();
  void translate(XEvent& event, std::vector<Delivery>& out);
  void release(KeyCode keycode, KeyTime time, std::vector<Delivery>& out);
  void watch_raw_releases();
  std::vector<unsigned> lock_variants() const;
  Result<unsigned> modifier_mask(const Shortcut& shortcut) const;
  Result<Ok> grab(const Shortcut& shortcut);
  void ungrab(const Grab& grab);
};

X11GlobalKeys::Impl::~Impl() {
  if (reader.joinable()) {
    stopping = true;
    wake();
    reader.join();
  }
  if (display != nullptr) {
    // Collect what the server still has to say while our handler still takes it.
    XSync(display, False);
    unwatch_x_errors(display);
    XCloseDisplay(display);
  }
  if (wake_fd >= 0) close(wake_fd);
}

void X11GlobalKeys::Impl::wake() const {
  std::uint64_t one = 1;
  ssize_t written = write(wake_fd, &one, sizeof one);
  (void)written;  // a full counter already wakes the reader
}

void X11GlobalKeys::Impl::read_events() {
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (!stopping) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      platform_log().error("Global shortcuts stopped: poll failed: {}", std::strerror(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      ssize_t got = read(wake_fd, &count, sizeof count);
      (void)got;  // only the wake-up matters
    }
    if (stopping) return;
    std::vector<Delivery> deliveries;
    {
      std::lock_guard lock(mutex);
      // Replies read by other threads may have queued events that poll() no longer sees; the
      // wake-up after every such call brings us here for them.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        translate(event, deliveries);
      }
    }
    for (const auto& delivery : deliveries) {
      dispatch([handler = on_shortcut, delivery] {
        handler(delivery.shortcut, delivery.state, delivery.time);
      });
    }
  }
}

void X11GlobalKeys::Impl::translate(XEvent& event, std::vector<Delivery>& out) {
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    return;
  }
  if (event.type == GenericEvent && event.xcookie.extension == xi_opcode) {
    if (XGetEventData(display, &event.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      // A physical keyboard's own event; its master's copy repeats it when it is not grabbed.
      if (raw->evtype == XI_RawKeyRelease && raw->deviceid == raw->sourceid) {
        release(static_cast<KeyCode>(raw->detail), KeyTime{static_cast<std::uint32_t>(raw->time)},
                out);
      }
      XFreeEventData(display, &event.xcookie);
    }
    return;
  }
  if (event.type != KeyPress && event.type != KeyRelease) return;
  KeyCode keycode = static_cast<KeyCode>(event.xkey.keycode);
  KeyTime time{static_cast<std::uint32_t>(event.xkey.time)};
  if (event.type == KeyRelease) {
    release(keycode, time, out);
    return;
  }
  if (std::ranges::find(down, keycode, &std::pair<KeyCode, Shortcut>::first) != down.end()) return;
  unsigned state = event.xkey.state & (ControlMask | ShiftMask | modifiers.alt | modifiers.super);
  for (const auto& grab : grabs) {
    if (grab.keycode == keycode && grab.mask == state) {
      down.emplace_back(keycode, grab.shortcut);
      out.push_back({grab.shortcut, ShortcutState::Pressed, time});
      return;
    }
  }
}

// The raw release comes first and the core one, when our grab receives it too, finds the key
// up already.
void X11GlobalKeys::Impl::release(KeyCode keycode, KeyTime time, std::vector<Delivery>& out) {
  auto pressed = std::ranges::find(down, keycode, &std::pair<KeyCode, Shortcut>::first);
  if (pressed == down.end()) return;
  out.push_back({pressed->second, ShortcutState::Released, time});
  down.erase(pressed);
}

// The core release goes to whoever has the keyboard: another client that grabs the keyboard
// device itself (XInput 2) while our key is held takes it, and our grab never hears of it, so
// that the next press would look like an auto-repeat. Raw key releases reach the root window
// whatever is grabbed (XInput 2.1 and later) and end the hold there. The root window's focus
// events say nothing in that case: they follow our grab, which the server keeps for us.
void X11GlobalKeys::Impl::watch_raw_releases() {
  int event_base = 0;
  int error_base = 0;
  int opcode = 0;
  int major = 2;
  int minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base) ||
      XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
    platform_log().warn(
        "The X server has no XInput 2.1: a shortcut released while another program "
        "grabs the keyboard is missed");
    return;
  }
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawKeyRelease);
  XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(display, root, &mask, 1);
  xi_opcode = opcode;
}

std::vector<unsigned> X11GlobalKeys::Impl::lock_variants() const {
  if (modifiers.num_lock == 0) return {0, LockMask};
  return {0, LockMask, modifiers.num_lock, modifiers.num_lock | LockMask};
}

Result<unsigned> X11GlobalKeys::Impl::modifier_mask(const Shortcut& shortcut) const {
  const KeyModifiers& wanted = shortcut.modifiers;
  if ((wanted.alt && modifiers.alt == 0) || (wanted.super && modifiers.super == 0)) {
    return make_error(fmt::format("Global shortcut {} needs a modifier this keyboard lacks",
                                  describe_shortcut(shortcut)));
  }
  unsigned mask = 0;
  if (wanted.control) mask |= ControlMask;
  if (wanted.shift) mask |= ShiftMask;
  if (wanted.alt) mask |= modifiers.alt;
  if (wanted.super) mask |= modifiers.super;
  return mask;
}

Result<Ok> X11GlobalKeys::Impl::grab(const Shortcut& shortcut) {
  if (std::ranges::find(grabs, shortcut, &Grab::shortcut) != grabs.end()) return Ok{};
  auto mask = modifier_mask(shortcut);
  if (!mask) return make_error(mask.error());
  KeyCode keycode = XKeysymToKeycode(display, shortcut.keysym);
  if (keycode == 0) {
    return make_error(
        fmt::format("Global shortcut {} has no key on this keyboard", describe_shortcut(shortcut)));
  }
  Grab wanted{shortcut, keycode, *mask};
  take_x_errors(display);
  for (unsigned variant : lock_variants()) {
    XGrabKey(display, keycode, wanted.mask | variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  // A refusal (BadAccess: another client grabbed the combination) arrives asynchronously.
  XSync(display, False);
  auto errors = take_x_errors(display);
  if (errors.empty()) {
    grabs.push_back(wanted);
    return Ok{};
  }
  // Give back the variants that were granted, so the shortcut is wholly unregistered.
  ungrab(wanted);
  bool taken = std::ranges::any_of(errors, [](unsigned char code) { return code == BadAccess; });
  std::string message = taken ? fmt::format("Global shortcut {} is taken by another program",
                                            describe_shortcut(shortcut))
                              : fmt::format("Global shortcut {} could not be grabbed (X error {})",
                                            describe_shortcut(shortcut), errors.front());
  platform_log().warn("{}", message);
  return make_error(message);
}

void X11GlobalKeys::Impl::ungrab(const Grab& grab) {
  for (unsigned variant : lock_variants())
    XUngrabKey(display, grab.keycode, grab.mask | variant, root);
  XSync(display, False);
  for (const auto& error : take_x_errors(display)) {
    platform_log().warn("Releasing global shortcut {} gave X error {}",
                        describe_shortcut(grab.shortcut), error);
  }
}

Result<std::unique_ptr<X11GlobalKeys>> X11GlobalKeys::create(X11GlobalKeysOptions options) {
  if (!options.on_shortcut || !options.dispatch) {
    return make_error("global shortcuts need a handler and a dispatcher");
  }
  auto impl = std::make_unique<Impl>();
  impl->on_shortcut = std::move(options.on_shortcut);
  impl->dispatch = std::move(options.dispatch);
  impl->display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
  if (impl->display == nullptr) {
    const char* name = options.display.empty() ? XDisplayName(nullptr) : options.display.c_str();
    return make_error(fmt::format("Cannot open the X display `{}` for global shortcuts", name));
  }
  watch_x_errors(impl->display);
  impl->root = DefaultRootWindow(impl->display);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl->display, True, &supported);
  if (!supported) {
    platform_log().warn("The X server has no detectable auto-repeat: held shortcuts may repeat");
  }
  impl->modifiers = read_modifier_map(impl->display);
  impl->watch_raw_releases();
  XSync(impl->display, False);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    return make_error(fmt::format("eventfd for global shortcuts: {}", std::strerror(errno)));
  }
  Impl* raw = impl.get();
  Result<std::thread> reader = launch_thread([raw] { raw->read_events(); });
  if (!reader) return make_error("Cannot start the global shortcuts' thread: " + reader.error());
  impl->reader = std::move(*reader);
  return std::unique_ptr<X11GlobalKeys>(new X11GlobalKeys(std::move(impl)));
}

X11GlobalKeys::X11GlobalKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11GlobalKeys::~X11GlobalKeys() = default;

Result<Ok> X11GlobalKeys::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  auto status = impl_->grab(shortcut);
  impl_->wake();
  return status;
}

Result<Ok> X11GlobalKeys::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  auto found = std::ranges::find(impl_->grabs, shortcut, &Grab::shortcut);
  if (found == impl_->grabs.end()) return Ok{};
  impl_->ungrab(*found);
  impl_->grabs.erase(found);
  impl_->wake();
  return Ok{};
}

Result<KeyModifiers> X11GlobalKeys::held_modifiers() {
  std::lock_guard lock(impl_->mutex);
  char keys[32];
  XQueryKeymap(impl_->display, keys);
  impl_->wake();
  auto any_down = [&](const std::vector<KeyCode>& keycodes) {
    return std::ranges::any_of(keycodes, [&](KeyCode k) {
      return (static_cast<unsigned char>(keys[k / 8]) >> (k % 8)) & 1;
    });
  };
  const ModifierMap& map = impl_->modifiers;
  return KeyModifiers{.control = any_down(map.control_keys),
                      .alt = any_down(map.alt_keys),
                      .shift = any_down(map.shift_keys),
                      .super = any_down(map.super_keys)};
}

}  // namespace dravik::platform
