/*
 * Turns the text posted by the bridge script into a checked call, in three steps of rising cost.
 * `read_call_head` checks the key and splits the lines, and can work on just the start of the
 * text. `admit_call` then decides from that head and the total length whether the arguments are
 * worth reading. `read_call` parses or decodes them, and needs a `PostedCall` whose `arguments`
 * cover the whole text. Errors of the first step come before there is a usable callback id; those
 * of the later two are meant for the page.
 */
#include "platform/ipc/ipc_message.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <charconv>

#include "base/utf8.h"

namespace dravik::platform {
namespace {

// Cuts the next line off `text`; false when no line break is left.
bool next_line(std::string_view& text, std::string_view& line) {
  std::size_t end = text.find('\n');
  // On failure both views stay as they were; `read_call_head` relies on this when the command line
  // has no end.
  if (end == std::string_view::npos) return false;
  line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return true;
}

// Accepts decimal digits only, and the whole text must be used up, so an empty line, a sign, a
// trailing blank or a value beyond 64 bits fails.
bool read_id(std::string_view text, std::uint64_t& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Equal texts compare in the same time whatever their first difference, so that the
// time of a refusal tells a guessing frame nothing about the key.
bool same_key(std::string_view given, std::string_view key) {
  if (given.size() != key.size()) return false;
  // Every differing bit is collected here and never cleared, so the loop runs to the end and one
  // wrong byte anywhere leaves the result nonzero.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ key[i]);
  }
  return difference == 0;
}

bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  // GLib's decoder skips characters outside the alphabet, so without this check damaged text would
  // decode to shorter data instead of being refused.
  for (char c : text) {
    bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/' || c == '=';
    if (!valid) return false;
  }
  if (text.size() % 4 != 0) return false;
  // The decoder needs room for 3 bytes per 4 characters plus up to 3 more, and returns how many it
  // wrote. For `YWJjZA==`, 8 characters, 9 bytes are reserved and 4 are kept.
  out.resize(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  gsize written = g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save);
  out.resize(written);
  return true;
}

}  // namespace

Result<PostedCall> read_call_head(std::string_view text, std::string_view main_frame_key) {
  std::string_view rest = text;
  std::string_view key;
  if (!next_line(rest, key) || !same_key(key, main_frame_key)) {
    return make_error("IPC message from a frame other than the main frame");
  }
  PostedCall call;
  std::string_view page;
  std::string_view resolve;
  std::string_view reject;
  std::string_view kind;
  if (!next_line(rest, page) || page.empty() || !next_line(rest, resolve) ||
      !read_id(resolve, call.resolve_id) || !next_line(rest, reject) ||
      !read_id(reject, call.reject_id) || !next_line(rest, kind)) {
    return make_error("IPC message head is malformed");
  }
  // The bridge leaves out arguments too long to be taken and gives their length instead.
  std::size_t blank = kind.find(' ');
  // With a line such as `bytes 134217728`, the number goes to `left_out_length` and `kind` shrinks
  // to `bytes` for the comparison below.
  if (blank != std::string_view::npos) {
    std::uint64_t left_out = 0;
    if (!read_id(kind.substr(blank + 1), left_out))
      return make_error("IPC message head is malformed");
    call.left_out_length = static_cast<std::size_t>(left_out);
    kind = kind.substr(0, blank);
  }
  if (kind == "json") {
    call.kind = PayloadKind::Json;
  } else if (kind == "bytes") {
    call.kind = PayloadKind::Bytes;
  } else {
    return make_error("IPC message head is malformed");
  }
  call.page_token = std::string(page);
  std::string_view before_command = rest;
  call.command_complete = next_line(rest, call.command);
  if (!call.command_complete) {
    // Only a command line too long for the head lacks its end in a well-formed call.
    if (count_utf16_units(before_command) <= max_command_line) {
      return make_error("IPC message head is malformed");
    }
    // `next_line` left `command` empty, so the unfinished piece is stored here. `arguments` stays
    // empty, and `admit_call` refuses the call because `command_complete` is false; returning the
    // call rather than an error keeps the reject id for that refusal.
    call.command = before_command;
    return call;
  }
  call.arguments = rest;
  // Counted in UTF-16 units because the posted length is measured that way: an é in the command
  // takes 2 bytes here but counts as 1.
  call.arguments_start = count_utf16_units(text.substr(0, text.size() - rest.size()));
  return call;
}

Result<std::string> admit_call(const PostedCall& call, std::size_t posted_length) {
  // A long name is no command of ours: it is refused without being read or quoted.
  if (!call.command_complete || count_utf16_units(call.command) > max_command_line) {
    return make_error(
        fmt::format("invalid IPC command name: longer than {} characters", max_command_line));
  }
  // With exceptions off, bad text gives a discarded value, which is tested next. Parsing also
  // undoes the escapes that the page's `stringify` added.
  nlohmann::json command = nlohmann::json::parse(call.command, nullptr, /*allow_exceptions=*/false);
  if (command.is_discarded() || !command.is_string()) {
    return make_error("invalid IPC command name: not valid text");
  }
  std::string name = command.get<std::string>();
  std::size_t limit = 0;
  switch (call.kind) {
    case PayloadKind::Json:
      limit = max_json_arguments;
      break;
    case PayloadKind::Bytes:
      limit = max_bytes_arguments;
      break;
  }
  // Takes the larger of what was sent and what the bridge says it left out. With 1000 characters
  // posted and arguments starting at 120, the length is 880; with 120 posted, the same start and
  // 20000000 left out, it is 20000000, above the JSON bound. The inner minimum keeps the unsigned
  // subtraction from wrapping when the posted length is smaller than the start.
  std::size_t length =
      std::max(posted_length - std::min(posted_length, call.arguments_start), call.left_out_length);
  if (length > limit) {
    return make_error(
        fmt::format("IPC arguments of command `{}` are too large: {} characters, at most {}",
                    quoted_piece(name), length, limit));
  }
  return name;
}

Result<PageMessage> read_call(const PostedCall& call, std::string command) {
  PageMessage out;
  out.page_token = call.page_token;
  out.resolve_id = call.resolve_id;
  out.reject_id = call.reject_id;
  out.command = std::move(command);
  switch (call.kind) {
    case PayloadKind::Json: {
      nlohmann::json args =
          nlohmann::json::parse(call.arguments, nullptr, /*allow_exceptions=*/false);
      // A lone surrogate (a character cut in half) is the usual cause.
      if (args.is_discarded()) {
        // The bridge also ends up here when `stringify` has no result, as for a function passed as
        // arguments: it then posts the word `undefined`, which is not JSON.
        return make_error(fmt::format("invalid IPC arguments for command `{}`: not valid JSON",
                                      quoted_piece(out.command)));
      }
      out.payload = std::move(args);
      break;
    }
    case PayloadKind::Bytes: {
      std::vector<std::uint8_t> bytes;
      if (!decode_base64(call.arguments, bytes)) {
        return make_error(fmt::format("invalid IPC arguments for command `{}`: not valid Base64",
                                      quoted_piece(out.command)));
      }
      // Storing the vector makes the payload hold its bytes alternative, by which `ipc_argument`
      // tells such a call from one with named arguments.
      out.payload = std::move(bytes);
      break;
    }
  }
  return out;
}

}  // namespace dravik::platform
