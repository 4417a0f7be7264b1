#pragma once

// The signed-in account, the state of the login by e-mail and one-time code,
// and the bodies the service API's account endpoints reply with.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/api.h"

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

namespace dravik::json {

template <>
struct Record<Account> {
  static constexpr std::string_view name = "Account";
  static constexpr auto fields = std::make_tuple(field("email", &Account::email),
                                                 field("token", &Account::token).credential());
};

template <>
struct Enum<LoginStep> {
  static constexpr std::string_view name = "LoginStep";
  static constexpr std::array cases = {
      EnumCase<LoginStep>{LoginStep::Login, "Login"},
      EnumCase<LoginStep>{LoginStep::LoginVerify, "LoginVerify"},
  };
};

template <>
struct Enum<LoginStatus> {
  static constexpr std::string_view name = "LoginStatus";
  static constexpr std::array cases = {
      EnumCase<LoginStatus>{LoginStatus::Idle, "Idle"},
      EnumCase<LoginStatus>{LoginStatus::Pending, "Pending"},
      EnumCase<LoginStatus>{LoginStatus::Success, "Success"},
      EnumCase<LoginStatus>{LoginStatus::Error, "Error"},
  };
};

template <>
struct Record<LoginState> {
  static constexpr std::string_view name = "LoginState";
  static constexpr auto fields =
      std::make_tuple(field("step", &LoginState::step), field("state", &LoginState::state));
};

template <>
struct Record<AccountContext> {
  static constexpr std::string_view name = "AccountContext";
  static constexpr auto fields = std::make_tuple(field("account", &AccountContext::account),
                                                 field("login", &AccountContext::login));
};

template <>
struct Record<AccountContextDump> {
  static constexpr std::string_view name = "AccountContextDump";
  static constexpr auto fields = std::make_tuple(field("account", &AccountContextDump::account));
};

template <>
struct Record<LoginVerifyPayload> {
  static constexpr std::string_view name = "LoginVerifyPayload";
  static constexpr auto fields =
      std::make_tuple(field("email", &LoginVerifyPayload::email),
                      field("code", &LoginVerifyPayload::code).credential());
};

template <>
struct Record<LoginVerifyResponse> {
  static constexpr std::string_view name = "LoginVerifyResponse";
  static constexpr auto fields =
      std::make_tuple(field("token", &LoginVerifyResponse::token).credential(),
                      field("email", &LoginVerifyResponse::email));
};

template <>
struct Record<LoginResponse> {
  static constexpr std::string_view name = "LoginResponse";
  static constexpr auto fields = std::make_tuple(field("message", &LoginResponse::message));
};

template <>
struct Record<ErrorResponse> {
  static constexpr std::string_view name = "ErrorResponse";
  static constexpr auto fields = std::make_tuple(field("message", &ErrorResponse::message));
};

}  // namespace dravik::json

// Instantiated once, in account.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::AccountContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::AccountContextDump);
