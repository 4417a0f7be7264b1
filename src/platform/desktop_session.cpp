/*
 * Turns the process's environment, GNOME's version file and the compositor's list of globals into
 * one DesktopSession. Gathering and deciding are kept apart: gather_session_facts does the
 * reading, while read_desktop_session depends only on the facts it is given. desktop_session joins
 * the two once and keeps the answer for the life of the process.
 */
#include "platform/desktop_session.h"

#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace dravik::platform {
namespace {

// An unset variable gives a null pointer, which std::string must not be built from; here unset and
// empty both come back as "".
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// XDG_CURRENT_DESKTOP is a colon-separated list; its names are compared without letter case.
bool desktop_names(const std::string& list, std::string_view name) {
  std::stringstream names(list);
  // Only whole items count: "ubuntu:GNOME" matches GNOME through its second item, and an empty
  // list matches nothing.
  for (std::string item; std::getline(names, item, ':');) {
    if (std::ranges::equal(item, name, [](char a, char b) {
          // tolower is undefined for negative values, which a plain char may hold for non-ASCII
          // bytes; hence the casts.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

std::optional<int> read_gnome_version() {
  std::ifstream file("/usr/share/gnome/gnome-version.xml");
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string open = "<platform>";
  const std::size_t at = text.find(open);
  if (at == std::string::npos) return std::nullopt;
  // atoi stops at the first character that is no digit, so "<platform>43</platform>" gives 43;
  // text without a number gives 0, which counts as unknown.
  int version = std::atoi(text.c_str() + at + open.size());
  if (version <= 0) return std::nullopt;
  return version;
}

void probe_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}
void probe_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kProbeRegistry{probe_global, probe_global_remove};

// A display that cannot be reached gives an empty list, which later leaves each protocol flag
// false.
std::vector<std::string> list_wayland_globals(const std::string& display_name) {
  std::vector<std::string> globals;
  wl_display* display = wl_display_connect(display_name.c_str());
  if (display == nullptr) return globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kProbeRegistry, &globals);
  // Globals arrive as events, so the list is still empty here; the roundtrip waits for the
  // compositor's answer and runs probe_global for each one.
  wl_display_roundtrip(display);
  // The registry belongs to the connection and has to go before it.
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return globals;
}

}  // namespace

DesktopSession read_desktop_session(const SessionFacts& facts) {
  DesktopSession session;
  // A Wayland session names its display; Dravik's own windows are X11 clients either way.
  if (facts.wayland_display.empty()) return session;
  session.display_server = DisplayServer::Wayland;
  // The socket alone is enough, so sway is recognised even when XDG_CURRENT_DESKTOP is unset or
  // names something else.
  if (!facts.swaysock.empty() || desktop_names(facts.xdg_current_desktop, "sway")) {
    session.desktop = Desktop::Sway;
  } else if (desktop_names(facts.xdg_current_desktop, "KDE")) {
    session.desktop = Desktop::KdePlasma;
  } else if (desktop_names(facts.xdg_current_desktop, "GNOME")) {
    session.desktop = Desktop::Gnome;
    // Copied only in this branch: a version file installed beside another desktop has no effect.
    session.gnome_version = facts.gnome_version;
  }
  auto listed = [&](std::string_view name) {
    return std::ranges::find(facts.wayland_globals, name) != facts.wayland_globals.end();
  };
  session.data_control = listed("zwlr_data_control_manager_v1");
  session.virtual_keyboard = listed("zwp_virtual_keyboard_manager_v1");
  session.screencopy = listed("zwlr_screencopy_manager_v1");
  return session;
}

SessionFacts gather_session_facts() {
  SessionFacts facts{.xdg_current_desktop = env("XDG_CURRENT_DESKTOP"),
                     .wayland_display = env("WAYLAND_DISPLAY"),
                     .swaysock = env("SWAYSOCK"),
                     .gnome_version = read_gnome_version(),
                     .wayland_globals = {}};
  if (!facts.wayland_display.empty())
    facts.wayland_globals = list_wayland_globals(facts.wayland_display);
  return facts;
}

const DesktopSession& desktop_session() {
  // A local static is initialised once even when threads race; later changes to the environment
  // are not noticed.
  static const DesktopSession session = read_desktop_session(gather_session_facts());
  return session;
}

std::string describe_desktop(const DesktopSession& session) {
  switch (session.display_server) {
    case DisplayServer::X11:
      return "X11";
    case DisplayServer::Wayland:
      break;
  }
  switch (session.desktop) {
    case Desktop::Sway:
      return "sway on Wayland";
    case Desktop::KdePlasma:
      return "KDE Plasma on Wayland";
    case Desktop::Gnome:
      return session.gnome_version
                 ? "GNOME " + std::to_string(*session.gnome_version) + " on Wayland"
                 : "GNOME on Wayland";
    case Desktop::Other:
      return "an unknown desktop on Wayland";
  }
  return "an unknown desktop on Wayland";
}

}  // namespace dravik::platform
