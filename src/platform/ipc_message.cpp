/*
 * Turns the text a page posts into a typed PageMessage, or into an error that names the first
 * field found wrong. The frame key is checked before the other fields are read, and the payload's
 * form is then chosen by the `bytes` flag: raw bytes or the JSON value as it stands.
 */
#include "platform/ipc_message.h"

#include <fmt/format.h>

namespace dravik::platform {
namespace {

Error field_error(std::string_view field) {
  return make_error(fmt::format("IPC message field `{}` is missing or invalid", field));
}

bool read_text(const nlohmann::json& message, const char* field, std::string& out) {
  auto found = message.find(field);
  if (found == message.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Only a non-negative integer passes: 7 is read, while -1, 7.0 and "7" are refused.
bool read_id(const nlohmann::json& message, const char* field, std::uint64_t& out) {
  auto found = message.find(field);
  if (found == message.end() || !found->is_number_unsigned()) return false;
  out = found->get<std::uint64_t>();
  return true;
}

// Accepts [0, 255] and refuses [256] or [-1]. On failure `out` may hold the bytes before the bad
// one, so callers must drop it.
bool read_bytes(const nlohmann::json& value, std::vector<std::uint8_t>& out) {
  if (!value.is_array()) return false;
  out.reserve(value.size());
  for (const auto& byte : value) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return false;
    out.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  return true;
}

}  // namespace

Result<PageMessage> read_page_message(std::string_view text, std::string_view main_frame_key) {
  // With exceptions off, malformed text gives a discarded value, which the next check catches.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    return make_error("IPC message is not a JSON object");
  }
  std::string key;
  if (!read_text(message, "key", key) || key != main_frame_key) {
    return make_error("IPC message from a frame other than the main frame");
  }
  PageMessage out;
  if (!read_text(message, "page", out.page_token)) return field_error("page");
  if (!read_text(message, "cmd", out.command)) return field_error("cmd");
  if (!read_id(message, "resolve", out.resolve_id)) return field_error("resolve");
  if (!read_id(message, "reject", out.reject_id)) return field_error("reject");
  auto bytes = message.find("bytes");
  auto args = message.find("args");
  if (bytes == message.end() || !bytes->is_boolean()) return field_error("bytes");
  // `args` must be present, but without the bytes flag it may be any JSON value, null included.
  if (args == message.end()) return field_error("args");
  if (bytes->get<bool>()) {
    std::vector<std::uint8_t> raw;
    if (!read_bytes(*args, raw)) return field_error("args");
    out.payload = std::move(raw);
  } else {
    out.payload = std::move(*args);
  }
  return out;
}

}  // namespace dravik::platform
