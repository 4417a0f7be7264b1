#pragma once

// Which desktop Dravik runs on, found once at start: the display server, the desktop family
// and what its compositor offers Dravik's own Wayland clients. The facilities' backends are
// chosen from it (desktop_backends.h).

#include <optional>
#include <string>
#include <vector>

namespace dravik::platform {

enum class DisplayServer { X11, Wayland };
enum class Desktop { Sway, KdePlasma, Gnome, Other };

struct DesktopSession {
  DisplayServer display_server = DisplayServer::X11;
  Desktop desktop = Desktop::Other;
  std::optional<int> gnome_version;  // GNOME's platform version (43, 48, ...) where known
  // Protocols the compositor lists to Dravik's Wayland connection.
  bool data_control = false;      // zwlr_data_control_manager_v1
  bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1
  bool screencopy = false;        // zwlr_screencopy_manager_v1
};

// What the session is read from: the environment's variables (empty when unset), GNOME's
// version, and the globals the Wayland display lists.
struct SessionFacts {
  std::string xdg_current_desktop;
  std::string wayland_display;
  std::string swaysock;
  std::optional<int> gnome_version;
  std::vector<std::string> wayland_globals;
};

DesktopSession read_desktop_session(const SessionFacts& facts);

// The facts of this process: its environment, /usr/share/gnome/gnome-version.xml, and a
// short-lived connection to $WAYLAND_DISPLAY.
SessionFacts gather_session_facts();

// The session of this process, read on the first call.
const DesktopSession& desktop_session();

// "X11", "sway on Wayland", "KDE Plasma on Wayland", "GNOME 43 on Wayland", "an unknown
// desktop on Wayland".
std::string describe_desktop(const DesktopSession& session);

}  // namespace dravik::platform
