// The test's fingers on KWin: presses and releases keys through KWin's fake-input protocol,
// which KWin offers to a program whose desktop entry asks for it.
//   kwin_fake_keys <evdev code>:d|:u ... sleep:<ms> ...
// Exits 0 once every step reached the compositor, 1 without a display, 2 without fake input.

#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* fake_input = nullptr;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    fake_input = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
        registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

int main(int argc, char** argv) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kwin_fake_keys: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(display);
  if (fake_input == nullptr) {
    std::fprintf(stderr, "kwin_fake_keys: the compositor offers no org_kde_kwin_fake_input\n");
    return 2;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "Dravik's tests", "pressing keys");
  wl_display_roundtrip(display);
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step.starts_with("sleep:")) {
      usleep(static_cast<useconds_t>(std::stoi(step.substr(6)) * 1000));
      continue;
    }
    std::size_t colon = step.find(':');
    bool down = colon != std::string::npos && step.substr(colon + 1) == "d";
    org_kde_kwin_fake_input_keyboard_key(fake_input, static_cast<uint32_t>(std::stoi(step)),
                                         down ? 1 : 0);
    wl_display_roundtrip(display);
    // A key every 20 ms, as a quick typist: KWin handles each before the next.
    usleep(20000);
  }
  int done = wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return done < 0 ? 3 : 0;
}
