#pragma once

// sway's IPC: a local socket ($SWAYSOCK) that takes JSON messages framed by the "i3-ipc" magic,
// each payload's length and its type, and answers in the same framing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"

namespace dravik::platform {

enum class SwayMessage : std::uint32_t { RunCommand = 0, GetTree = 4, GetConfig = 9 };

// One request on a connection of its own; the answer's JSON.
Result<nlohmann::json> sway_request(const std::string& socket_path, SwayMessage type,
                                    const std::string& payload);

// Runs sway commands (joined by ";"); fails with sway's words for the first it refused.
Status run_sway_command(const std::string& socket_path, const std::string& command);

// sway gives the focus to every window that comes up, whatever the window asks for (an X11
// window's "not focused when mapped" hint included): this process's windows with this exact
// title are kept from taking it when they show, as every other desktop keeps them.
Status keep_windows_from_focus(const std::string& socket_path, int pid, const std::string& title);

// The names the focused window goes by: its app id (a Wayland client), or its X11 instance and
// class (an XWayland client).
struct FocusedApplication {
  std::string app_id;
  std::string instance;
  std::string window_class;
  bool x11 = false;
};

// The focused window of get_tree's answer, when one has the focus.
std::optional<FocusedApplication> focused_application(const nlohmann::json& tree);

}  // namespace dravik::platform
