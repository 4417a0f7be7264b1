#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/ipc/ipc_call.h"

namespace dravik::platform {

// How the bridge script carried a call's arguments.
enum class PayloadKind { Json, Bytes };

// Bounds on a call's arguments text, checked before it is parsed: JSON arguments, and
// Base64 bytes (files), which are allowed more.
inline constexpr std::size_t max_json_arguments = std::size_t{16} << 20;
inline constexpr std::size_t max_bytes_arguments = std::size_t{96} << 20;

// One posted call, split but not yet parsed. The bridge posts lines: key, page token,
// resolve id, reject id, "json" or "bytes", the command as a JSON string, and then the
// arguments (JSON text or Base64). The views point into the posted text.
struct PostedCall {
  std::string page_token;
  std::uint64_t resolve_id = 0;
  std::uint64_t reject_id = 0;
  PayloadKind kind = PayloadKind::Json;
  std::string_view command;    // JSON string text
  std::string_view arguments;  // the rest of the message
};

// One call as the page's bridge script posts it.
struct PageMessage {
  std::string page_token;
  std::string command;
  std::uint64_t resolve_id = 0;
  std::uint64_t reject_id = 0;
  IpcPayload payload;
};

// Reads a posted message's head, cheaply and without parsing its arguments. Only the
// bridge script of the window's main frame knows `main_frame_key`; a message without it
// came from another frame and is refused without an answer.
Result<PostedCall> read_call_head(std::string_view text, std::string_view main_frame_key);

// Reads the command and the arguments of a call whose head was read; an error is the
// text that the call is rejected with.
Result<PageMessage> read_call(const PostedCall& call);

}  // namespace dravik::platform
