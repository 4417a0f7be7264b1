/*
 * Pastes by pressing a key chord on a virtual keyboard that the compositor treats as an input
 * device. open connects to the display, binds the seat and the keyboard manager, uploads a US
 * keymap and notes the time. A caller can then ask keys_for_focus for the chord that suits the
 * focused window and give it to send_keys, which turns keysyms into key codes. The uploaded text
 * and the local xkb_state come from the same keymap, so key codes and modifier masks mean the same
 * on both sides.
 */
#include "platform/wayland/virtual_keyboard_paste.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/modules.h"
#include "platform/wayland/sway_ipc.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace dravik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A new keyboard takes this long to be the seat's: keys sent before are lost.
constexpr std::chrono::milliseconds kSettle{300};

// Evdev codes are XKB key codes less 8.
constexpr xkb_keycode_t kEvdevOffset = 8;

struct KeyboardGlobals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void keyboard_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t) {
  auto* globals = static_cast<KeyboardGlobals*>(data);
  // The first seat announced wins and later ones are ignored, so the keyboard stays tied to one
  // seat.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
// Does nothing, yet the slot must be filled: libwayland calls through the listener table and does
// not accept a null entry.
void keyboard_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kKeyboardRegistry{keyboard_global, keyboard_global_remove};

}  // namespace

struct VirtualKeyboardPaste::Impl {
  // Held by send_keys for a whole chord, so that two pastes cannot interleave their key events.
  std::mutex mutex;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  KeyboardGlobals globals;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  Clock::time_point created;
  Desktop desktop = Desktop::Other;
  std::string sway_socket;

  // The null checks let an open that failed halfway clean up after itself. The Wayland objects go
  // before the disconnect, since destroying them still uses the connection.
  ~Impl() {
    if (keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (globals.manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals.manager);
    if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
    if (state != nullptr) xkb_state_unref(state);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
  }

  // The key that gives `keysym` at the first level of the first layout.
  std::optional<xkb_keycode_t> key_for(xkb_keysym_t keysym) const {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
      const xkb_keysym_t* syms = nullptr;
      // A key counts only if it gives exactly one keysym there, and the lowest matching code wins.
      // With the US layout XKB_KEY_v is found at 55, which send passes on as 55 - 8 = 47.
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) == 1 && syms[0] == keysym) {
        return key;
      }
    }
    return std::nullopt;
  }

  // One key event with the modifiers it leaves, as a real keyboard reports them.
  bool send(xkb_keycode_t key, bool down) {
    // The protocol takes 32 bits of milliseconds; the cast keeps the low ones, so the value wraps
    // after about 49.7 days.
    const auto time = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
    zwp_virtual_keyboard_v1_key(
        keyboard, time, key - kEvdevOffset,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The local state works out the masks to report. With Shift as 1 and Control as 4,
    // Control+Shift+V reports the depressed masks 4, 5, 5, 5, 4 and 0 over its six events.
    xkb_state_update_key(state, key, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(
        keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    // Waiting here means the compositor has handled this event before the next one is sent; a
    // negative result means the connection has failed.
    return wl_display_roundtrip(display) >= 0;
  }
};

Result<std::unique_ptr<VirtualKeyboardPaste>> VirtualKeyboardPaste::open(
    const DesktopSession& session) {
  auto impl = std::make_unique<Impl>();
  impl->desktop = session.desktop;
  if (const char* socket = std::getenv("SWAYSOCK")) impl->sway_socket = socket;
  impl->display = wl_display_connect(nullptr);
  if (impl->display == nullptr) return make_error("Cannot connect to the Wayland display");
  impl->registry = wl_display_get_registry(impl->display);
  // The listener keeps this address, which stays valid when impl is moved later: the Impl itself
  // remains where it is on the heap.
  wl_registry_add_listener(impl->registry, &kKeyboardRegistry, &impl->globals);
  // The globals arrive as events, so both pointers are null until this round trip has dispatched
  // them.
  wl_display_roundtrip(impl->display);
  if (impl->globals.seat == nullptr || impl->globals.manager == nullptr) {
    return make_error("The compositor offers no virtual keyboard");
  }

  // A full keymap, so that every application reads the keys as a real keyboard's.
  impl->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{};
  names.layout = "us";
  if (impl->context != nullptr) {
    impl->keymap = xkb_keymap_new_from_names(impl->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  // Also covers a failed context, which leaves the keymap null.
  if (impl->keymap == nullptr) return make_error("Cannot build a keymap for the virtual keyboard");
  impl->state = xkb_state_new(impl->keymap);
  char* text = xkb_keymap_get_as_string(impl->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr || impl->state == nullptr) return make_error("Cannot write the keymap");
  // Includes the terminating NUL, which is written to the file and counted in the size given to
  // the compositor.
  const std::size_t size = std::strlen(text) + 1;
  int fd = memfd_create("dravik-keymap", MFD_CLOEXEC);
  // A short write counts as a failure, since the compositor would otherwise read a truncated
  // keymap.
  const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (!written) {
    if (fd >= 0) close(fd);
    return make_error("Cannot hand the keymap to the compositor");
  }
  impl->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(impl->globals.manager,
                                                                           impl->globals.seat);
  zwp_virtual_keyboard_v1_keymap(impl->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<uint32_t>(size));
  // A protocol error raised by the requests above, such as a compositor denying this client a
  // keyboard, shows up here as a negative result.
  const bool confirmed = wl_display_roundtrip(impl->display) >= 0;
  close(fd);
  if (!confirmed) return make_error("The compositor refused the virtual keyboard");
  // Starts the settling time that send_keys waits out.
  impl->created = Clock::now();
  return std::unique_ptr<VirtualKeyboardPaste>(new VirtualKeyboardPaste(std::move(impl)));
}

VirtualKeyboardPaste::VirtualKeyboardPaste(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, because the unique_ptr needs that to delete it.
VirtualKeyboardPaste::~VirtualKeyboardPaste() = default;

PasteKeys VirtualKeyboardPaste::keys_for_focus() {
  if (impl_->desktop != Desktop::Sway || impl_->sway_socket.empty()) return PasteKeys::ShiftInsert;
  auto tree = sway_request(impl_->sway_socket, SwayMessage::GetTree, "");
  if (!tree) {
    platform_log().warn("Cannot ask sway for the focused window: {}", tree.error());
    return PasteKeys::ShiftInsert;
  }
  std::optional<FocusedApplication> app = focused_application(*tree);
  if (!app) return PasteKeys::ShiftInsert;
  // An X11 window has two names to match, its instance and its class; a Wayland window has only
  // its app id, which is passed for both.
  const PasteKeys keys = app->x11 ? paste_keys_for_application(app->instance, app->window_class)
                                  : paste_keys_for_application(app->app_id, app->app_id);
  platform_log().debug("Pasting into {} with {}", app->x11 ? app->window_class : app->app_id,
                       describe_paste_keys(keys));
  return keys;
}

PasteKeysOutcome VirtualKeyboardPaste::send_keys(PasteKeys keys) {
  std::lock_guard lock(impl_->mutex);
  const auto settled = impl_->created + kSettle;
  // Sleeps only for what is left of the settling time: a paste 120 ms after open waits 180 ms, one
  // after 300 ms or more not at all. The lock stays held meanwhile, so a second caller queues
  // behind.
  if (Clock::now() < settled) std::this_thread::sleep_until(settled);
  std::vector<xkb_keysym_t> modifiers;
  xkb_keysym_t main_key = XKB_KEY_v;
  switch (keys) {
    case PasteKeys::ControlV:
      modifiers = {XKB_KEY_Control_L};
      break;
    case PasteKeys::ControlShiftV:
      modifiers = {XKB_KEY_Control_L, XKB_KEY_Shift_L};
      break;
    case PasteKeys::ShiftInsert:
      modifiers = {XKB_KEY_Shift_L};
      main_key = XKB_KEY_Insert;
      break;
  }
  // All codes are looked up before the first press, so that a missing key is refused with nothing
  // held down.
  std::vector<xkb_keycode_t> codes;
  for (xkb_keysym_t sym : modifiers) {
    auto key = impl_->key_for(sym);
    if (!key) return PasteKeysOutcome::Refused;
    codes.push_back(*key);
  }
  auto main_code = impl_->key_for(main_key);
  if (!main_code) return PasteKeysOutcome::Refused;
  bool sent = true;
  // Once a send has failed, the && skips the remaining presses.
  for (xkb_keycode_t code : codes) sent = sent && impl_->send(code, true);
  sent = sent && impl_->send(*main_code, true) && impl_->send(*main_code, false);
  // Whatever failed, no key stays down.
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    // Modifiers are released in the reverse order of their presses. send stands left of the && so
    // that it runs even after an earlier failure, while the result stays false.
    sent = impl_->send(*code, false) && sent;
  }
  return sent ? PasteKeysOutcome::Sent : PasteKeysOutcome::NoConnection;
}

}  // namespace dravik::platform
