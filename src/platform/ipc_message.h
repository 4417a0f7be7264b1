#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.h"
#include "platform/ipc_call.h"

namespace dravik::platform {

// One call as the page's bridge script posts it.
struct PageMessage {
  std::string page_token;
  std::string command;
  std::uint64_t resolve_id = 0;
  std::uint64_t reject_id = 0;
  IpcPayload payload;
};

// Reads a posted message. Only the bridge script of the window's main frame knows
// `main_frame_key`; a message without it came from another frame and is refused.
Result<PageMessage> read_page_message(std::string_view text, std::string_view main_frame_key);

}  // namespace dravik::platform
