#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/ipc/ipc_channel.h"
#include "platform/ipc/ipc_page.h"

namespace dravik::platform {

// A call's arguments: a JSON object keyed by argument name, or raw bytes when the
// page invoked with an ArrayBuffer or a typed array.
using IpcPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct IpcRequest {
  std::string window_label;  // the window whose main frame made the call
  std::string command;
  IpcPayload payload;
  std::shared_ptr<IpcPage> page;
  std::string page_token;
};

// Answers one call, from any thread and at most once; later answers are ignored.
// Copies share the answer. A call never answered stays pending in the page.
class IpcResolver {
 public:
  IpcResolver(std::shared_ptr<IpcPage> page, std::string page_token, std::uint64_t resolve_id,
              std::uint64_t reject_id);

  void resolve(const nlohmann::json& value) const;
  // `json_text` must be one JSON value; the page parses it.
  void resolve_text(std::string_view json_text) const;
  void reject(std::string_view error_text) const;

 private:
  void answer(std::uint64_t callback_id, std::string_view json_text) const;

  std::shared_ptr<IpcPage> page_;
  std::string page_token_;
  std::uint64_t resolve_id_;
  std::uint64_t reject_id_;
  std::shared_ptr<std::atomic<bool>> answered_;
};

// The shell's own refusal texts, as the pages see them; a name of the page's own is
// quoted as a short piece.
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The value under `key` of the call's arguments, or the rejection text for a
// missing key or a bytes payload.
Result<nlohmann::json> ipc_argument(const IpcRequest& request, std::string_view key);
// A channel passed under `key`, bound to the calling page.
Result<IpcChannel> ipc_channel_argument(const IpcRequest& request, std::string_view key);

}  // namespace dravik::platform
