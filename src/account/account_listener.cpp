#include "account/account_listener.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "account/service_api.h"
#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "records/app_error.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::account {
namespace {

// The verification failures posted and not yet handled, oldest first, each with what it says
// about the account: the event carries the text alone. A worker posts under the lock, so the
// order here is the order of the processor's queue. Lock order: the state's lock, this one,
// then the processor's.
struct PostedFailures {
  std::mutex mutex;
  std::deque<std::pair<std::string, AccountsFailure>> queue;
};

PostedFailures& posted_failures() {
  static PostedFailures failures;
  return failures;
}

// Whether the failed verification `text` was the service's refusal. One that no worker posted
// (sent by a page) has nothing to tell it by and counts as a refusal.
bool refused_by_service(const std::string& text) {
  PostedFailures& failures = posted_failures();
  std::lock_guard lock(failures.mutex);
  if (failures.queue.empty() || failures.queue.front().first != text) return true;
  const AccountsFailure failure = failures.queue.front().second;
  failures.queue.pop_front();
  return failure == AccountsFailure::Refused;
}

void login_thread(std::string email) {
  Result<std::string> message = api_login(email);
  if (message.ok()) {
    if (Status posted = send_event(events::ActionLoginSuccess{std::move(*message)}); !posted.ok())
      account_log().error("The result was not posted: {}", posted.error());
  } else {
    if (Status posted = send_event(events::ActionLoginError{message.error()}); !posted.ok())
      account_log().error("The result was not posted: {}", posted.error());
  }
}

void login_verify_thread(LoginVerifyPayload payload) {
  AccountsFailure failure = AccountsFailure::Unanswered;
  Result<LoginVerifyResponse> response = api_login_verify(payload, &failure);
  if (response.ok()) {
    if (Status posted = send_event(events::ActionLoginVerifySuccess{std::move(*response)});
        !posted.ok())
      account_log().error("The result was not posted: {}", posted.error());
    return;
  }
  PostedFailures& failures = posted_failures();
  std::lock_guard lock(failures.mutex);
  failures.queue.emplace_back(response.error(), failure);
  if (Status posted = send_event(events::ActionLoginVerifyError{response.error()}); !posted.ok())
    account_log().error("The result was not posted: {}", posted.error());
}

// Starts a detached worker; a refused thread fails the step at once.
template <class F>
void start_worker(AppStateContext& state, F body, LoginStep step) {
  if (Status started = launch_detached(std::move(body)); !started) {
    account_log().error("Cannot start the sign-in thread: {}", started.error());
    state.account_context.login = {step, LoginStatus::Error};
    state.errors.push_back(new_app_error("Failed to login"));
  }
}

}  // namespace

Status handle_account_event(const Event& event, AppHandle&) {
  if (auto* login = std::get_if<events::ActionLogin>(&event)) {
    update_state([&](AppStateContext& state) {
      state.account_context.login = {LoginStep::Login, LoginStatus::Pending};
      start_worker(
          state, [email = std::move(login->value)] { login_thread(email); }, LoginStep::Login);
    });
  } else if (auto* success = std::get_if<events::ActionLoginSuccess>(&event)) {
    update_state([&](AppStateContext& state) {
      state.account_context.login = {LoginStep::Login, LoginStatus::Success};
      account_log().info("Login success: {}", success->value);
    });
  } else if (auto* failure = std::get_if<events::ActionLoginError>(&event)) {
    update_state([&](AppStateContext& state) {
      state.account_context.login = {LoginStep::Login, LoginStatus::Error};
      state.errors.push_back(new_app_error(std::move(failure->value)));
    });
  } else if (auto* verify = std::get_if<events::ActionLoginVerify>(&event)) {
    update_state([&](AppStateContext& state) {
      state.account_context.login = {LoginStep::LoginVerify, LoginStatus::Pending};
      start_worker(
          state, [payload = std::move(verify->value)] { login_verify_thread(payload); },
          LoginStep::LoginVerify);
    });
  } else if (auto* verified = std::get_if<events::ActionLoginVerifySuccess>(&event)) {
    update_state([&](AppStateContext& state) {
      account_log().info("Login verify success: {}", verified->value.email);
      state.account_context.login = {LoginStep::LoginVerify, LoginStatus::Success};
      state.account_context.account.token = std::move(verified->value.token);
      state.account_context.account.email = std::move(verified->value.email);
    });
  } else if (auto* refused = std::get_if<events::ActionLoginVerifyError>(&event)) {
    update_state([&](AppStateContext& state) {
      account_log().info("Login verify error: {}", refused->value);
      state.account_context.login = {LoginStep::LoginVerify, LoginStatus::Error};
      // Only the service's refusal signs the user out: a request that got no
      // answer says nothing about the account, which stays signed in.
      const bool refused_by = refused_by_service(refused->value);
      state.errors.push_back(new_app_error(std::move(refused->value)));
      if (refused_by) state.account_context.account = Account{};
    });
  }
  return Ok{};
}

}  // namespace dravik::account
