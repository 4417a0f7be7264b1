// The permissions listener: which events set a flag, which only log, and the
// patches the pages receive for it.

#include <mutex>

#include "log/log.h"
#include "shell/fake_shell.h"
#include "shell/permissions_listener.h"
#include "shell/windows_world.h"
#include "state/state.h"
#include "state/state_subscription.h"
#include "support/log_capture.h"

namespace dravik::testing {
namespace {

// One captured log serves the whole suite, so a row's expected lines are exact only because the
// capture is emptied before each test and again before each row.
class PermissionsListener : public WindowsTest {
 protected:
  static void SetUpTestSuite() {
    WindowsTest::SetUpTestSuite();
    // The pattern puts the logger's name before the message, as in
    // "dravik_lib::state_machine::permissions: requesting microphone permission", and
    // permission_lines() relies on that prefix to leave out what other loggers write.
    sink_ = std::make_shared<LogLines>("%n: %v");
    set_log_sinks({sink_}, spdlog::level::info);
  }
  void SetUp() override {
    WindowsTest::SetUp();
    sink_->clear();
  }
  static std::vector<std::string> permission_lines() {
    std::vector<std::string> out;
    for (const auto& line : sink_->lines()) {
      if (line.starts_with("dravik_lib::state_machine::permissions: ")) out.push_back(line);
    }
    return out;
  }

  FakeShell shell;
  // Static because SetUpTestSuite() runs before any fixture object exists; inline lets it be
  // defined inside the class.
  static inline std::shared_ptr<LogLines> sink_;
};

struct PermissionRow {
  const char* name;
  Event event;
  bool accessibility;
  bool microphone;
  std::vector<std::string> lines;
};

TEST_F(PermissionsListener, EventsAndWhatTheyChange) {
  const std::string target = "dravik_lib::state_machine::permissions: ";
  const PermissionRow rows[] = {
      {"check_accessibility", events::ActionCheckAccessibilityPermission{}, true, false, {}},
      {"check_and_request_accessibility",
       events::ActionCheckAndRequestAccessibilityPermission{},
       false,
       false,
       {}},
      {"request_accessibility",
       events::ActionRequestAccessibilityPermission{},
       false,
       false,
       {target + "requesting accessibility permission"}},
      {"check_microphone", events::ActionCheckMicrophonePermission{}, false, true, {}},
      {"check_and_request_microphone",
       events::ActionCheckAndRequestMicrophonePermission{},
       false,
       false,
       {}},
      {"request_microphone",
       events::ActionRequestMicrophonePermission{},
       false,
       false,
       {target + "requesting microphone permission"}},
      {"other_event", events::OpenSettings{}, false, false, {}},
  };
  // The flags are reset for each row, since a flag set by check_accessibility would otherwise
  // still be true in the rows that expect both false. With the reset, check_microphone must yield
  // exactly {false, true}.
  for (const PermissionRow& row : rows) {
    SCOPED_TRACE(row.name);
    set_state([](AppStateContext& s) { s.permissions_context = {}; });
    sink_->clear();
    Status handled = handle_permissions_event(row.event, shell);
    EXPECT_TRUE(handled.ok());
    EXPECT_EQ(get_state().permissions_context,
              (PermissionsContext{row.accessibility, row.microphone}));
    EXPECT_EQ(permission_lines(), row.lines);
  }
  // The same shell went through every row, so this one check covers them all: no permission event
  // in the table touches a window.
  EXPECT_TRUE(shell.ops.empty());
}

TEST_F(PermissionsListener, AGrantReachesSubscriptionsOnceAsAPatch) {
  set_state([](AppStateContext& s) { s.permissions_context = {}; });
  // Subscribing after the reset keeps the reset out of the messages: the copy holds both flags
  // false, and the first message is the patch for the microphone.
  auto [subscription, copy] = subscribe_state();
  EXPECT_EQ(copy.permissions_context, (PermissionsContext{false, false}));

  ASSERT_TRUE(handle_permissions_event(events::ActionCheckMicrophonePermission{}, shell).ok());
  std::optional<AppStateMessage> message = subscription->next();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(
      app_state_message_to_text(*message).value(),
      R"({"Patch":[{"op":"replace","path":"/permissions_context/microphone","value":true}]})");

  // Granting again changes nothing, so nothing is sent: the next message is the next change.
  ASSERT_TRUE(handle_permissions_event(events::ActionCheckMicrophonePermission{}, shell).ok());
  // Two events are handled before the next read. Had the repeated grant produced a patch, even an
  // empty one, next() would return it here instead of the accessibility change.
  ASSERT_TRUE(handle_permissions_event(events::ActionCheckAccessibilityPermission{}, shell).ok());
  message = subscription->next();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(
      app_state_message_to_text(*message).value(),
      R"({"Patch":[{"op":"replace","path":"/permissions_context/accessibility","value":true}]})");
}

}  // namespace
}  // namespace dravik::testing
