/*
 * Serves the code that carries out a command: it takes arguments out of the request and sends the
 * one answer back to the page. `ipc_argument` looks up a JSON value by key, and
 * `ipc_channel_argument` builds on it to turn a channel's text form into an `IpcChannel`. Their
 * errors are texts ready to be passed to `IpcResolver::reject`. Both kinds of answer end in
 * `answer`, which lets the first one through and posts it as a script.
 */
#include "platform/ipc/ipc_call.h"

#include <charconv>

#include <fmt/format.h>

#include "base/utf8.h"

namespace dravik::platform {
namespace {

// Must match what `toJSON` of the bridge script's `Channel` writes before the id.
constexpr std::string_view channel_prefix = "__CHANNEL__:";

// Writes compact JSON. Invalid UTF-8 is replaced by U+FFFD, where the default handler would throw
// and the call would be left without its answer.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

IpcResolver::IpcResolver(std::shared_ptr<IpcPage> page, std::string page_token,
                         std::uint64_t resolve_id, std::uint64_t reject_id)
    : page_(std::move(page)),
      page_token_(std::move(page_token)),
      resolve_id_(resolve_id),
      reject_id_(reject_id),
      answered_(std::make_shared<std::atomic<bool>>(false)) {}

void IpcResolver::resolve(const nlohmann::json& value) const { answer(resolve_id_, dump(value)); }

void IpcResolver::resolve_text(std::string_view json_text) const { answer(resolve_id_, json_text); }

void IpcResolver::reject(std::string_view error_text) const {
  // The page parses every answer as JSON, so the plain error text has to become a JSON string
  // first.
  answer(reject_id_, dump(nlohmann::json(std::string(error_text))));
}

void IpcResolver::answer(std::uint64_t callback_id, std::string_view json_text) const {
  // The exchange is atomic, so of several threads answering at once just one sees false and goes
  // on. The flag is set before posting, so an answer whose post fails still counts as given.
  if (answered_->exchange(true)) return;
  // A page that is gone cannot take the answer; there is nobody left to tell.
  (void)page_->post_script(answer_script(page_token_, callback_id, json_text));
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", quoted_piece(command));
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<nlohmann::json> ipc_argument(const IpcRequest& request, std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&request.payload);
  if (object == nullptr) {
    return make_error(invalid_args_text(
        key, request.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    request.command, key)));
  }
  // Arguments that are JSON but no object, such as an array or null, have no keys and end in the
  // missing-key error below.
  if (object->is_object()) {
    auto found = object->find(key);
    if (found != object->end()) return *found;
  }
  return make_error(
      invalid_args_text(key, request.command,
                        fmt::format("command {} missing required key {}", request.command, key)));
}

Result<IpcChannel> ipc_channel_argument(const IpcRequest& request, std::string_view key) {
  Result<nlohmann::json> value = ipc_argument(request, key);
  if (!value) return make_error(value.error());
  std::uint64_t id = 0;
  bool valid = false;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text.starts_with(channel_prefix)) {
      const char* first = text.data() + channel_prefix.size();
      const char* last = text.data() + text.size();
      // The whole rest must be a number: `__CHANNEL__:7` gives 7, while `__CHANNEL__:7x` stops
      // before the end and is refused, as are a minus sign and a value beyond 64 bits.
      auto [end, error] = std::from_chars(first, last, id);
      valid = error == std::errc{} && end == last && first != last;
    }
  }
  if (!valid) {
    return make_error(invalid_args_text(
        key, request.command,
        fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                    quoted_piece(dump(*value)), channel_prefix)));
  }
  // The new channel numbers its messages from 0, where the page's `Channel` also starts. To send
  // from several places, copy this result: copies share the numbering, while reading the argument
  // again would start a second count at 0.
  return IpcChannel(request.page, request.page_token, id);
}

}  // namespace dravik::platform
