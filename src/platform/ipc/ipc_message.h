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

// Bounds on a call, in characters as the page counts them (UTF-16 code units), checked
// on the posted text's length before any of it is copied: JSON arguments, Base64 bytes
// (files), which are allowed more, and the head with its command name, which is short.
inline constexpr std::size_t max_json_arguments = std::size_t{16} << 20;
inline constexpr std::size_t max_bytes_arguments = std::size_t{96} << 20;
inline constexpr std::size_t max_command_line = 256;
inline constexpr std::size_t max_call_head = 1024;

// One posted call, split but not yet parsed. The bridge posts lines: key, page token,
// resolve id, reject id, "json" or "bytes", the command as a JSON string, and then the
// arguments (JSON text or Base64). Arguments past their bound it leaves out, writing
// their length after the kind ("json 52428808"). The views point into the text read.
struct PostedCall {
  std::string page_token;
  std::uint64_t resolve_id = 0;
  std::uint64_t reject_id = 0;
  PayloadKind kind = PayloadKind::Json;
  std::string_view command;  // JSON string text, or the start of a longer one than allowed
  bool command_complete = false;
  std::string_view arguments;       // the rest of the text read
  std::size_t arguments_start = 0;  // in characters of the posted text
  std::size_t left_out_length = 0;  // of arguments the bridge did not send, too long to be taken
};

// One call as the page's bridge script posts it.
struct PageMessage {
  std::string page_token;
  std::string command;
  std::uint64_t resolve_id = 0;
  std::uint64_t reject_id = 0;
  IpcPayload payload;
};

// Reads the head of a posted message from the message or from its first characters,
// cheaply and without parsing the arguments. Only the bridge script of the window's main
// frame knows `main_frame_key`; a message without it came from another frame and is
// refused without an answer.
Result<PostedCall> read_call_head(std::string_view text, std::string_view main_frame_key);

// The command's name of a call whose head was read, or the text that the call is rejected
// with, from the head and the posted text's length alone: a command line that is too long
// or no JSON text, arguments longer than their bound.
Result<std::string> admit_call(const PostedCall& call, std::size_t posted_length);

// Reads the arguments of an admitted call whose whole text was read; an error is the
// text that the call is rejected with.
Result<PageMessage> read_call(const PostedCall& call, std::string command);

}  // namespace dravik::platform
