/*
 * Speaks the Wayland virtual-keyboard protocol over a connection of its own. The constructor
 * connects, binds a seat and the keyboard manager, builds a keymap and hands it to the compositor,
 * all before the first key. key() then records what is held and sends the key, followed by the
 * modifier state worked out from the held keys. A setup step that stops early leaves the keyboard
 * null, which is what ready() tests.
 */
#include "support/virtual_keys.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace dravik::testing {

struct VirtualKeys::Impl {
  struct Modifier {
    std::uint32_t code;
    std::uint32_t mask;
  };

  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  std::vector<Modifier> modifiers;
  std::vector<std::uint32_t> held;

  // Works from the held keys, not from a running mask, so releasing one Control while the other is
  // down keeps the bit. With Control at 4 and Shift at 1, holding both gives 5.
  std::uint32_t depressed() const {
    std::uint32_t mask = 0;
    for (const Modifier& modifier : modifiers) {
      for (std::uint32_t code : held) {
        if (code == modifier.code) mask |= modifier.mask;
      }
    }
    return mask;
  }

  // Objects go before the connection they belong to; the null checks serve a setup that stopped
  // halfway.
  ~Impl() {
    if (keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (display != nullptr) wl_display_disconnect(display);
  }
};

namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* impl = static_cast<VirtualKeys::Impl*>(data);
  // Of several seats the first one announced is kept.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && impl->seat == nullptr) {
    impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    impl->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

VirtualKeys::VirtualKeys() : impl_(std::make_unique<Impl>()) {
  impl_->display = wl_display_connect(nullptr);
  if (impl_->display == nullptr) return;
  wl_registry* registry = wl_display_get_registry(impl_->display);
  wl_registry_add_listener(registry, &kRegistryListener, impl_.get());
  // on_global runs during this roundtrip, so seat and manager can be read only after it.
  wl_display_roundtrip(impl_->display);
  wl_registry_destroy(registry);
  if (impl_->seat == nullptr || impl_->manager == nullptr) return;

  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{};
  names.layout = "us";
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // Turns a modifier's index into its bit: index 2 gives 1u << 2, which is 4.
  auto mask = [&](const char* name) { return 1u << xkb_keymap_mod_get_index(keymap, name); };
  impl_->modifiers = {
      {KEY_LEFTCTRL, mask(XKB_MOD_NAME_CTRL)},   {KEY_RIGHTCTRL, mask(XKB_MOD_NAME_CTRL)},
      {KEY_LEFTSHIFT, mask(XKB_MOD_NAME_SHIFT)}, {KEY_RIGHTSHIFT, mask(XKB_MOD_NAME_SHIFT)},
      {KEY_LEFTALT, mask(XKB_MOD_NAME_ALT)},     {KEY_LEFTMETA, mask(XKB_MOD_NAME_LOGO)}};
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  // The size counts the closing NUL, as the text keymap is passed as a NUL-terminated string.
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("test-keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (!written) {
    if (fd >= 0) close(fd);
    return;
  }
  impl_->keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(impl_->manager, impl_->seat);
  // The protocol wants a keymap before any key or modifier request.
  zwp_virtual_keyboard_v1_keymap(impl_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<uint32_t>(size));
  wl_display_roundtrip(impl_->display);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

VirtualKeys::~VirtualKeys() = default;

bool VirtualKeys::ready() const { return impl_->keyboard != nullptr; }

bool VirtualKeys::key(std::uint32_t evdev_code, bool down) {
  if (!ready()) return false;
  // Erasing first keeps a code in the list at most once, even if a press is repeated.
  std::erase(impl_->held, evdev_code);
  if (down) impl_->held.push_back(evdev_code);
  const auto time = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
  zwp_virtual_keyboard_v1_key(
      impl_->keyboard, time, evdev_code,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The protocol leaves the modifier state to the client, so it is sent after each key; without it
  // Control plus C would arrive as a plain c.
  zwp_virtual_keyboard_v1_modifiers(impl_->keyboard, impl_->depressed(), 0, 0, 0);
  return wl_display_roundtrip(impl_->display) >= 0;
}

}  // namespace dravik::testing
