/*
 * Maps the account records and the login enums to JSON through tables that are built at compile
 * time. A Record lists its keys next to the members they stand for, and an Enum pairs its values
 * with their texts. The tables nest: AccountContext reaches Account and LoginState, and LoginState
 * reaches both enums. The token and code fields carry the credential mark, which a new secret
 * field needs as well.
 */
#pragma once

// The JSON forms of the records in records/account.h.

#include "json/api.h"
#include "records/account.h"

namespace dravik::json {

template <>
struct Record<Account> {
  static constexpr std::string_view name = "Account";
  // Keys are spelled apart from the members, so renaming a member leaves the JSON as it was.
  static constexpr auto fields = std::make_tuple(field("email", &Account::email),
                                                 field("token", &Account::token).credential());
};

template <>
struct Enum<LoginStep> {
  static constexpr std::string_view name = "LoginStep";
  // The table is written by hand, so a step added to LoginStep needs its own row here.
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
  // The struct has no login member, so a dump cannot carry a half-finished login into the next
  // run.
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
  // Both values are plain strings here, while Account holds them as optionals that are empty
  // before sign-in.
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
  // This has the same single key as LoginResponse, so the JSON cannot tell the two apart; the
  // caller has to pick the type from the request's outcome.
  static constexpr auto fields = std::make_tuple(field("message", &ErrorResponse::message));
};

}  // namespace dravik::json

// Instantiated once, in account.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::AccountContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::LoginVerifyPayload);
DRAVIK_JSON_CODEC_DECLARE(dravik::LoginVerifyResponse);
DRAVIK_JSON_CODEC_DECLARE(dravik::AccountContextDump);
