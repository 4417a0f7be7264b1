/*
 * Answers permission checks by writing a flag into the state, and requests by a log line alone.
 */
#include "shell/permissions_listener.h"

#include "log/modules.h"
#include "state/state.h"

namespace dravik {
namespace {

void set_accessibility_permission(bool granted) {
  update_state([&](AppStateContext& s) { s.permissions_context.accessibility = granted; });
}

void set_microphone_permission(bool granted) {
  update_state([&](AppStateContext& s) { s.permissions_context.microphone = granted; });
}

}  // namespace

// The app handle is unnamed because no branch touches a window; the result is Ok for every event.
Status handle_permissions_event(const Event& event, AppHandle&) {
  if (std::holds_alternative<events::ActionCheckAccessibilityPermission>(event)) {
    // Written without a condition, so repeated checks give the same state and none of them sets
    // the flag to false.
    set_accessibility_permission(true);
  } else if (std::holds_alternative<events::ActionRequestAccessibilityPermission>(event)) {
    permissions_log().info("requesting accessibility permission");
  } else if (std::holds_alternative<events::ActionCheckMicrophonePermission>(event)) {
    set_microphone_permission(true);
  } else if (std::holds_alternative<events::ActionRequestMicrophonePermission>(event)) {
    permissions_log().info("requesting microphone permission");
  }
  // The check-and-request events and all others change nothing.
  return Ok{};
}

}  // namespace dravik
