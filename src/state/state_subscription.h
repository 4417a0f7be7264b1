#pragma once

// State subscriptions and the messages that carry the state to them.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "state/app_state.h"

namespace dravik {

// One RFC 6902 operation of a Patch message.
enum class PatchOp { Add, Remove, Replace, Move, Copy, Test };

// Its name in a patch: "add", "remove", "replace", "move", "copy" or "test".
const char* patch_op_name(PatchOp op);

struct PatchOperation {
  PatchOp op = PatchOp::Add;
  std::string path;      // a JSON Pointer into the state's value
  std::string from;      // move and copy only
  nlohmann::json value;  // add, replace and test only

  friend bool operator==(const PatchOperation&, const PatchOperation&) = default;
};

namespace app_state_message {
struct FullState {
  AppStateContext state;
};
struct Patch {
  std::vector<PatchOperation> operations;
};
}  // namespace app_state_message

using AppStateMessage = std::variant<app_state_message::FullState, app_state_message::Patch>;

// {"FullState":{...}} or {"Patch":[...]}: one channel message.
Result<std::string> app_state_message_to_text(const AppStateMessage& message);

// The receiving end of one state subscription: FullState first (sent by the
// caller), then one Patch per update that changed the state's JSON form.
class StateSubscription {
 public:
  virtual ~StateSubscription() = default;
  // Waits for the next message; none once the subscription was closed.
  virtual std::optional<AppStateMessage> next() = 0;
  // Stops delivery; a blocked next() returns none.
  virtual void close() = 0;
};

// A new subscription and the copy of the state its first Patch applies to.
// Once `page_open` answers false (the page that reads it is gone) the
// subscription is closed and leaves the state's list, as a closed one does.
std::pair<std::unique_ptr<StateSubscription>, AppStateContext> subscribe_state(
    std::function<bool()> page_open = nullptr);
// The subscriptions still open.
std::size_t state_subscription_count();

}  // namespace dravik
