#pragma once

#include <string>
#include <string_view>

namespace dravik::platform {

// The name of the script message handler that carries calls from pages.
inline constexpr const char* ipc_message_handler_name = "dravik";

// The bridge script injected at document start into a window's main frame. It gives
// the page `window.__DRAVIK_INTERNALS__` with `invoke(cmd, args)` (a promise of the
// answer) and `Channel` (created by the page and passed as an argument; its
// `onmessage` gets the back end's messages in order). Every call carries
// `main_frame_key`, which no other frame can read.
std::string ipc_bridge_script(std::string_view main_frame_key);

}  // namespace dravik::platform
