/*
 * Checks how the account, login and release records are read from JSON, written to it and shown as
 * debug text. Tables of inputs and outcomes go to check_value_reads, whose errors carry no
 * position, or to check_text_reads, whose errors end in a line and column. Written text keeps the
 * record's own member order, while a JSON value sorts its keys, so the two forms are compared with
 * different strings. A record may come as an object or as an array of its members in order, and
 * the array must then have the full length.
 */
#include <gtest/gtest.h>

#include "records/account_json.h"
#include "records/read_table.h"
#include "records/releases_json.h"

namespace dravik {
namespace {

using testing::ReadCase;

TEST(Account, ContextWritesEveryMember) {
  // A member without a value is written as null and never left out, so a default context still
  // shows both groups with their keys.
  EXPECT_EQ(*json::to_text(AccountContext{}),
            R"({"account":{"email":null,"token":null},"login":{"step":null,"state":null}})");
  const AccountContext failed{Account{}, LoginState{LoginStep::LoginVerify, LoginStatus::Error}};
  EXPECT_EQ(
      *json::to_text(failed),
      R"({"account":{"email":null,"token":null},"login":{"step":"LoginVerify","state":"Error"}})");
  // This context goes through a JSON value, where the keys are sorted: "state" comes before "step"
  // here, the reverse of the text form above.
  const AccountContext signed_in{Account{"a@b.c", "tok"},
                                 LoginState{LoginStep::Login, LoginStatus::Pending}};
  EXPECT_EQ(
      json::value_to_text(*json::to_value(signed_in)),
      R"({"account":{"email":"a@b.c","token":"tok"},"login":{"state":"Pending","step":"Login"}})");
  // The dump carries the account alone, so the login step and state of signed_in do not appear in
  // it.
  EXPECT_EQ(json::value_to_text(*json::to_value(AccountContextDump{signed_in.account})),
            R"({"account":{"email":"a@b.c","token":"tok"}})");
  const std::pair<LoginStatus, const char*> statuses[] = {{LoginStatus::Idle, "\"Idle\""},
                                                          {LoginStatus::Pending, "\"Pending\""},
                                                          {LoginStatus::Success, "\"Success\""},
                                                          {LoginStatus::Error, "\"Error\""}};
  for (const auto& [status, text] : statuses) EXPECT_EQ(*json::to_text(status), text);
}

TEST(Account, ReaderTables) {
  // A row holds the input, the expected error or nullptr, and a third text where the record is
  // written back differently from the input. Both members may be missing from an object and then
  // read as null, but the array form has no such default: [null] fails with length 1 although the
  // absent token could have been null.
  const ReadCase accounts[] = {
      {R"({"email":"a@b.c","token":"t"})", nullptr},
      {R"({"email":null})", nullptr, R"({"email":null,"token":null})"},
      {R"({})", nullptr, R"({"email":null,"token":null})"},
      {R"(["a@b.c",null])", nullptr, R"({"email":"a@b.c","token":null})"},
      {R"([null])", "invalid length 1, expected struct Account with 2 elements"},
      {R"([null,null,null])", "invalid length 3, expected fewer elements in array"},
      {R"({"token":5})", "invalid type: integer `5`, expected a string"},
      {R"("a@b.c")", "invalid type: string \"a@b.c\", expected struct Account"},
  };
  testing::check_value_reads<Account>(accounts);

  // Here the one member is required, so {} and [] both fail, and null does not stand for an empty
  // account. Array forms nest: in [["e","t"]] the outer array is the dump and the inner one its
  // account, with email first and token second.
  const ReadCase dumps[] = {
      {R"({"account":{}})", nullptr, R"({"account":{"email":null,"token":null}})"},
      {R"([{"email":"e","token":"t"}])", nullptr, R"({"account":{"email":"e","token":"t"}})"},
      {R"([["e","t"]])", nullptr, R"({"account":{"email":"e","token":"t"}})"},
      {R"({})", "missing field `account`"},
      {R"([])", "invalid length 0, expected struct AccountContextDump with 1 element"},
      {R"([{},{}])", "invalid length 2, expected fewer elements in array"},
      {R"({"account":null})", "invalid type: null, expected struct Account"},
      {R"(1)", "invalid type: integer `1`, expected struct AccountContextDump"},
  };
  testing::check_value_reads<AccountContextDump>(dumps);
}

TEST(Login, PayloadReaderTables) {
  // Both members are required strings. The code must be quoted: 123456 as a number is refused and
  // not converted. The second row shows that the order of the input keys is not kept, since the
  // record is written with email first.
  const ReadCase payloads[] = {
      {R"({"email":"a@b.c","code":"123456"})", nullptr},
      {R"({"code":"1","email":"e"})", nullptr, R"({"email":"e","code":"1"})"},
      {R"(["e","1"])", nullptr, R"({"email":"e","code":"1"})"},
      {R"({"email":"e"})", "missing field `code`"},
      {R"({"code":"1"})", "missing field `email`"},
      {R"({"email":"e","code":123456})", "invalid type: integer `123456`, expected a string"},
      {R"(["e"])", "invalid length 1, expected struct LoginVerifyPayload with 2 elements"},
      {R"(null)", "invalid type: null, expected struct LoginVerifyPayload"},
  };
  testing::check_value_reads<LoginVerifyPayload>(payloads);

  // Unlike in Account, the token here may be neither missing nor null.
  const ReadCase responses[] = {
      {R"({"token":"t","email":"e"})", nullptr},
      {R"({"email":"e"})", "missing field `token`"},
      {R"({"token":"t"})", "missing field `email`"},
      {R"({"token":null,"email":"e"})", "invalid type: null, expected a string"},
      {R"(["t"])", "invalid length 1, expected struct LoginVerifyResponse with 2 elements"},
  };
  testing::check_value_reads<LoginVerifyResponse>(responses);
}

// Reply bodies of the service API are read from JSON text.
TEST(Login, ReplyBodiesFromText) {
  const ReadCase verify[] = {
      {R"({"email":"e","token":"t","expires":3600})", nullptr, R"({"token":"t","email":"e"})"},
      {"{\n  \"email\": \"e\"\n}", "missing field `token` at line 3 column 1"},
      {R"({"token":"t","email":"e","token":"u"})", "duplicate field `token` at line 1 column 32"},
      {R"({"token":"t","email":"e"} {})", "trailing characters at line 1 column 27"},
  };
  testing::check_text_reads<LoginVerifyResponse>(verify);

  // A reply that is not JSON, such as an HTML page, fails at its first character with "expected
  // value".
  const ReadCase login[] = {
      {R"({"message":"Code sent"})", nullptr},
      {R"(["Code sent"])", nullptr, R"({"message":"Code sent"})"},
      {R"({})", "missing field `message` at line 1 column 2"},
      {R"([])",
       "invalid length 0, expected struct LoginResponse with 1 element at line 1 column 2"},
      {R"(<html>)", "expected value at line 1 column 1"},
  };
  testing::check_text_reads<LoginResponse>(login);

  // The position follows the offending value once it has been read: null ends at column 15, and
  // the string "x" with its quotes at column 3.
  const ReadCase errors[] = {
      {R"({"message":"Invalid code","status":400})", nullptr, R"({"message":"Invalid code"})"},
      {R"({"error":"x"})", "missing field `message` at line 1 column 13"},
      {R"({"message":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"("x")", "invalid type: string \"x\", expected struct ErrorResponse at line 1 column 3"},
  };
  testing::check_text_reads<ErrorResponse>(errors);
}

TEST(Login, DebugTextsMaskCredentials) {
  EXPECT_EQ(json::debug_text(LoginVerifyPayload{"a@b.c", "123456"}),
            "LoginVerifyPayload { email: \"a@b.c\", code: \"***\" }");
  EXPECT_EQ(json::debug_text(LoginVerifyResponse{"secret-token", "a@b.c"}),
            "LoginVerifyResponse { token: \"***\", email: \"a@b.c\" }");
  // the mask says nothing of the value or its length
  EXPECT_EQ(json::debug_text(LoginVerifyResponse{"x", "a@b.c"}),
            json::debug_text(LoginVerifyResponse{std::string(500, 'y'), "a@b.c"}));
  // A present token is shown as the bare mask, without the Some( ) that surrounds the email, and
  // an absent one as None. The debug text therefore still tells whether there is a token.
  EXPECT_EQ(json::debug_text(Account{"a@b.c", "tok"}),
            "Account { email: Some(\"a@b.c\"), token: \"***\" }");
  EXPECT_EQ(json::debug_text(Account{}), "Account { email: None, token: None }");
}

// The quotes in the description make the writers escape, and "later" shows that the two times are
// kept as plain strings and not parsed as dates.
const Release kRelease{"1", "2.0", "Fixes \"quotes\"", "2025-01-01T00:00:00Z", "later"};

TEST(Releases, TextValueAndDebugForms) {
  // JSON uses the keys createdAt and updatedAt, while the debug text below shows the same members
  // as created_at and updated_at.
  EXPECT_EQ(*json::to_text(kRelease),
            R"({"id":"1","version":"2.0","description":"Fixes \"quotes\"",)"
            R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"later"})");
  EXPECT_EQ(json::value_to_text(*json::to_value(kRelease)),
            R"({"createdAt":"2025-01-01T00:00:00Z","description":"Fixes \"quotes\"","id":"1",)"
            R"("updatedAt":"later","version":"2.0"})");
  EXPECT_EQ(*json::from_value<Release>(*json::to_value(kRelease)), kRelease);
  EXPECT_EQ(*json::to_text(ReleasesContext{}), R"({"releases":[]})");
  EXPECT_EQ(json::debug_text(std::vector<Release>{kRelease, Release{"2", "v", "", "c", "u"}}),
            "[Release { id: \"1\", version: \"2.0\", description: \"Fixes \\\"quotes\\\"\", "
            "created_at: \"2025-01-01T00:00:00Z\", updated_at: \"later\" }, Release { id: \"2\", "
            "version: \"v\", description: \"\", created_at: \"c\", updated_at: \"u\" }]");
}

TEST(Releases, ReaderTable) {
  // Keys must match exactly. created_at and CreatedAt count as unknown keys and are skipped like
  // notes, so the error is the missing createdAt and not a complaint about the odd key. When
  // several members are absent, the first in the record's order is named: {"version":"2.0"}
  // reports id, and {"id":"1"} reports version.
  const ReadCase cases[] = {
      {R"({"id":"1","version":"2.0","description":"d","createdAt":"c","updatedAt":"u"})", nullptr},
      {R"({"updatedAt":"u","notes":[1],"createdAt":"c","description":"d","version":"2.0","id":"1"})",
       nullptr, R"({"id":"1","version":"2.0","description":"d","createdAt":"c","updatedAt":"u"})"},
      {R"({"id":"1","version":"2.0","description":"d","created_at":"c","updatedAt":"u"})",
       "missing field `createdAt`"},
      {R"({"id":"1","version":"2.0","description":"d","createdAt":"c","updated_at":"u"})",
       "missing field `updatedAt`"},
      {R"({"id":"1","version":"2.0","description":"d","CreatedAt":"c","updatedAt":"u"})",
       "missing field `createdAt`"},
      {R"({"id":"1","version":"2.0","description":"d","createdAt":5,"updatedAt":"u"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version":"2.0"})", "missing field `id`"},
      {R"({"id":"1"})", "missing field `version`"},
      {R"({"id":"1","version":"2.0"})", "missing field `description`"},
      {R"(["1","2.0","d","c","u"])", nullptr,
       R"({"id":"1","version":"2.0","description":"d","createdAt":"c","updatedAt":"u"})"},
      {R"(["1","2.0","d","c"])", "invalid length 4, expected struct Release with 5 elements"},
      {R"(["1","2.0","d","c","u",""])", "invalid length 6, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct Release"},
  };
  testing::check_value_reads<Release>(cases);
}

// The release list reply: an array of releases, the first bad element ends the read.
TEST(Releases, ListFromText) {
  // Column 155 is the closing brace of the second release: the opening bracket, the first release
  // and the comma take 78 characters, and the second object takes 77. A map in place of the list
  // is refused before any character is consumed, hence column 0.
  const ReadCase cases[] = {
      {R"([])", nullptr},
      {R"([{"id":"1","version":"1.0","description":"a","createdAt":"c","updatedAt":"u"},)"
       R"({"id":"2","version":"2.0","description":"b","createdAt":"c","updatedAt":"u"}])",
       nullptr},
      {R"([{"id":"1","version":"1.0","description":"a","createdAt":"c","updatedAt":"u"},)"
       R"({"id":"2","version":"2.0","description":"b","created_at":"c","updatedAt":"u"}])",
       "missing field `createdAt` at line 1 column 155"},
      {R"({"releases":[]})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  testing::check_text_reads<std::vector<Release>>(cases);
}

}  // namespace
}  // namespace dravik
