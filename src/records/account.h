#pragma once

// The signed-in account, the state of the login by e-mail and one-time code,
// and the bodies the service API's account endpoints reply with.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace dravik {

struct Account {
  std::optional<std::string> email;
  std::optional<std::string> token;  // the service API's bearer token

  friend bool operator==(const Account&, const Account&) = default;
};

// The step of the login flow that ran last, and how it stands.
enum class LoginStep { Login, LoginVerify };
enum class LoginStatus { Idle, Pending, Success, Error };

struct LoginState {
  std::optional<LoginStep> step;
  std::optional<LoginStatus> state;

  friend bool operator==(const LoginState&, const LoginState&) = default;
};

struct AccountContext {
  Account account;
  LoginState login;  // not persisted: every run starts before the first step

  friend bool operator==(const AccountContext&, const AccountContext&) = default;
};

struct AccountContextDump {
  Account account;

  friend bool operator==(const AccountContextDump&, const AccountContextDump&) = default;
};

struct LoginVerifyPayload {
  std::string email;
  std::string code;  // the one-time code sent by e-mail

  friend bool operator==(const LoginVerifyPayload&, const LoginVerifyPayload&) = default;
};

struct LoginVerifyResponse {
  std::string token;
  std::string email;

  friend bool operator==(const LoginVerifyResponse&, const LoginVerifyResponse&) = default;
};

// Reply body of a successful login request.
struct LoginResponse {
  std::string message;

  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

// Reply body of a failed request to the service API.
struct ErrorResponse {
  std::string message;

  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

}  // namespace dravik
