#include "account/account_listener.h"

#include <thread>

#include "account/log.h"
#include "account/service_api.h"
#include "account/worker_result.h"
#include "json/app_error.h"
#include "state/state.h"

namespace dravik::account {
namespace {

void login_thread(std::string email) {
  Result<std::string> message = api_login(email);
  if (message.ok()) {
    post_worker_result(events::ActionLoginSuccess{std::move(*message)}, account_log());
  } else {
    post_worker_result(events::ActionLoginError{message.error()}, account_log());
  }
}

void login_verify_thread(LoginVerifyPayload payload) {
  Result<LoginVerifyResponse> response = api_login_verify(payload);
  if (response.ok()) {
    post_worker_result(events::ActionLoginVerifySuccess{std::move(*response)}, account_log());
  } else {
    post_worker_result(events::ActionLoginVerifyError{response.error()}, account_log());
  }
}

// Starts a detached worker; a refused thread fails the step at once.
template <class F>
void start_worker(AppStateContext& state, F body, LoginStep step) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    account_log().error("Cannot start the sign-in thread: {}", error.what());
    state.account_context.login = {step, LoginStatus::Error};
    state.errors.push_back(new_app_error("Failed to login"));
  }
}

}  // namespace

Status handle_account_event(Event event, AppHandle&) {
  if (auto* login = std::get_if<events::ActionLogin>(&event)) {
    update_state([&](AppStateContext& state) {
      state.account_context.login = {LoginStep::Login, LoginStatus::Pending};
      start_worker(state, [email = std::move(login->value)] { login_thread(email); },
                   LoginStep::Login);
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
      start_worker(state, [payload = std::move(verify->value)] { login_verify_thread(payload); },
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
      const bool unanswered = refused->value == kFailedToLogin;
      state.errors.push_back(new_app_error(std::move(refused->value)));
      if (!unanswered) state.account_context.account = Account{};
    });
  }
  return Ok{};
}

}  // namespace dravik::account
