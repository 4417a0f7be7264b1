#pragma once

// The application's six IPC commands: `event`, `check_online`,
// `get_audio_devices`, `get_new_app_state`, `listen_for_audio_data` and
// `subscribe_to_new_app_state`.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/ipc/ipc_registry.h"

namespace dravik {

// Adds the six commands; fails when one of the names is taken.
Status add_ipc_commands(platform::IpcRegistry& commands);

}  // namespace dravik
