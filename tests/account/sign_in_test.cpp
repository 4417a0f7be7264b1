// Sign-in by e-mail address and one-time code against a fake service: the requests' exact
// form, the answers' reading rules, and what each outcome leaves in the state and the store.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "account/service_api.h"
#include "account_world.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/fake_service.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the sign-in events against a fake service of its own for each test; the tests follow the
// outcome through the login state and the error list.
class SignIn : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The short idle timeout lets the stalled answer below fail after 300 ms of silence instead of
    // holding up the test.
    account::set_service_api_settings({.base_url = service_.base_url(),
                                       .http = {.connect_timeout = std::chrono::seconds(5),
                                                .idle_timeout = std::chrono::milliseconds(300)}});
  }

  // Step and status are compared together: a success of the Login step must not pass for one of
  // the LoginVerify step that follows it.
  static bool login_is(LoginStep step, LoginStatus status) {
    return get_state().account_context.login == LoginState{step, status};
  }

  FakeService service_;
};

TEST_F(SignIn, CodeByMailThenVerificationStoresTheAccountSealed) {
  EXPECT_EQ(get_state().account_context.login, LoginState{});
  // The answer carries an extra "id", which must not make it unreadable.
  service_.reply("/api/accounts/login", {200, R"({"message":"Code sent","id":7})"});
  // The service spells the address differently from the one sent, so the test can tell which of
  // the two ends up in the account.
  service_.reply("/api/accounts/login-verify",
                 {200, R"({"token":"tok-secret-1","email":"Ann@Example.com"})"});

  ASSERT_TRUE(send_event(events::ActionLogin{" ann@example.com"}).ok());
  ASSERT_TRUE(wait_for([] { return login_is(LoginStep::Login, LoginStatus::Success); }));
  SeenRequest login = service_.last("/api/accounts/login");
  // Passed on as typed, compact, with the bare scheme as authorization.
  EXPECT_EQ(login.body, R"({"email":" ann@example.com"})");
  // The server trims the value's trailing blank, as HTTP allows.
  EXPECT_EQ(login.headers["Authorization"], "Bearer");
  EXPECT_EQ(login.headers["Content-Type"], "application/json");
  EXPECT_TRUE(get_state().errors.empty()) << "the service's message is not an error";

  ASSERT_TRUE(send_event(events::ActionLoginVerify{{"ann@example.com", "123456"}}).ok());
  ASSERT_TRUE(wait_for([] { return login_is(LoginStep::LoginVerify, LoginStatus::Success); }));
  // The body is compared byte for byte: the keys come in alphabetical order, code before email,
  // although the event holds the address first.
  EXPECT_EQ(service_.last("/api/accounts/login-verify").body,
            R"({"code":"123456","email":"ann@example.com"})");
  const Account account = get_state().account_context.account;
  EXPECT_EQ(account.email, "Ann@Example.com") << "the address the service returned";
  EXPECT_EQ(account.token, "tok-secret-1");

  // The store file is read only after the flush has returned; before that it may not hold the
  // account yet.
  ASSERT_TRUE(flush_state_to_store().ok());
  const std::string store =
      read_file(home() / "home/.local/share/app.ovrant.dravik/app_state.json");
  EXPECT_THAT(store, HasSubstr("Ann@Example.com"));
  // Two checks belong together here: the plain token must be absent and the sealing prefix
  // present, so a token that was simply not written does not pass.
  EXPECT_THAT(store, Not(HasSubstr("tok-secret-1"))) << "the token is stored sealed";
  EXPECT_THAT(store, HasSubstr("dravik-protected:v1:"));
}

// A failed verification while signed in: the service's refusals sign the user out, whatever
// their text; a request that got no answer (no service, one that stalls, a connection lost
// after the headers) or an answer that is not the service's does not.
TEST_F(SignIn, FailedVerificationSignsOutOnlyWhenTheServiceRefused) {
  // `unreachable` replaces the reply by an address where nothing listens. `error` is the whole
  // message unless `error_is_prefix` is set, for rows whose message goes on with details.
  struct Row {
    const char* name;
    FakeReply reply;
    bool unreachable;
    std::string error;
    bool signed_in_after;
    bool error_is_prefix = false;
  };
  // "network error" and "a refusal in the words of no answer" give the same text but opposite
  // outcomes, so the sign-out cannot be decided by comparing messages. The 502 page shows that the
  // status alone does not decide either: a body that is not in the service's form keeps the user
  // signed in.
  const Row rows[] = {
      {"wrong code",
       {400, R"({"message":"Invalid code","retry":null,"n":[1]})"},
       false,
       "Invalid code",
       false},
      {"expired code", {410, R"({"message":"Code expired"})"}, false, "Code expired", false},
      {"empty message", {401, R"(["" ])"}, false, "", false},
      {"network error", {}, true, "Failed to login", true},
      {"stalled answer", {.stall = true}, false, "Failed to login", true},
      {"a refusal in the words of no answer",
       {403, R"({"message":"Failed to login"})"},
       false,
       "Failed to login",
       false},
      {"connection lost after the headers",
       {.status = 200, .body = R"({"token":"t","email")", .cut = true},
       false,
       "The service's answer could not be read: ",
       true,
       true},
      {"a proxy's page",
       {502, "<html>Bad gateway</html>"},
       false,
       "The service answered 502 Bad Gateway",
       true,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole state goes back to its defaults, not only the account: a LoginVerify error left by
    // the previous row would satisfy the wait below before this row's answer came, and its message
    // would spoil the count of errors.
    update_state([](AppStateContext& state) {
      state = default_app_state_context();
      state.account_context.account = {"ann@example.com", "tok-old"};
    });
    if (row.unreachable) {
      account::set_service_api_settings({.base_url = "http://127.0.0.1:1/api"});
    } else {
      service_.reply("/api/accounts/login-verify", row.reply);
    }
    ASSERT_TRUE(send_event(events::ActionLoginVerify{{"ann@example.com", "000000"}}).ok());
    ASSERT_TRUE(wait_for([] { return login_is(LoginStep::LoginVerify, LoginStatus::Error); }));
    const AppStateContext state = get_state();
    ASSERT_EQ(state.errors.size(), 1u);
    if (row.error_is_prefix) {
      EXPECT_THAT(state.errors[0].message, ::testing::StartsWith(row.error));
    } else {
      EXPECT_EQ(state.errors[0].message, row.error);
    }
    if (row.signed_in_after) {
      EXPECT_EQ(state.account_context.account, (Account{"ann@example.com", "tok-old"}));
    } else {
      // Signed out means the whole account is empty, the address as well as the token.
      EXPECT_EQ(state.account_context.account, Account{});
    }
    // Points the settings back at the fake service, which an unreachable row had turned away;
    // without it the rows after that one would all fail to connect.
    SetUp();
  }
}

// The counterpart to the verification test: a refused request for a code is an error too, but the
// signed-in account stays, since only a refused verification signs out.
TEST_F(SignIn, LoginFailuresAddOneErrorAndKeepTheAccount) {
  update_state([](AppStateContext& state) { state.account_context.account = {"a@b.c", "tok"}; });
  service_.reply("/api/accounts/login", {429, R"({"message":"Too many requests"})"});
  ASSERT_TRUE(send_event(events::ActionLogin{"a@b.c"}).ok());
  ASSERT_TRUE(wait_for([] { return login_is(LoginStep::Login, LoginStatus::Error); }));
  AppStateContext state = get_state();
  ASSERT_EQ(state.errors.size(), 1u);
  EXPECT_EQ(state.errors[0].message, "Too many requests");
  EXPECT_EQ(state.account_context.account, (Account{"a@b.c", "tok"}));
}

// {"message":"xx..."} of `size` bytes.
std::string message_of_size(std::size_t size) {
  // The frame is 14 bytes long, so a `size` of 1048576 gives 1048562 letters. `size` must be at
  // least 14, or the unsigned subtraction wraps.
  const std::string frame = R"({"message":""})";
  return R"({"message":")" + std::string(size - frame.size(), 'x') + R"("})";
}

// The answer body's reading rules, on the login request.
TEST_F(SignIn, AnswersAreReadStrictly) {
  // `message` holds the expected text of a readable answer; without it the call must fail and
  // `error_part` must occur somewhere in the error.
  struct Row {
    const char* name;
    FakeReply reply;
    std::optional<std::string> message;  // none: an error
    std::string error_part;
  };
  // The two sides of each limit stand here: 299 is still a success while 300 is not, and a body of
  // exactly 1 MiB is read while one more byte is refused, for successes and refusals alike. Blanks
  // around the value are allowed, other text after it is not.
  const Row rows[] = {
      {"299 is a success", {299, R"({"message":"ok"})"}, "ok", ""},
      {"positional form", {200, R"( ["sent"] )"}, "sent", ""},
      {"300 goes to the error branch", {300, R"({"message":"moved"})"}, std::nullopt, "moved"},
      {"empty 204", {204, ""}, std::nullopt, "cannot be read"},
      {"text after the value", {200, R"({"message":"ok"} x)"}, std::nullopt, "cannot be read"},
      {"repeated key", {200, R"({"message":"a","message":"b"})"}, std::nullopt, "cannot be read"},
      {"null message", {200, R"({"message":null})"}, std::nullopt, "cannot be read"},
      {"two elements", {200, R"(["a","b"])"}, std::nullopt, "cannot be read"},
      {"html from a proxy", {502, "<html>Bad gateway</html>"}, std::nullopt, "502 Bad Gateway"},
      {"an answer of 1 MiB",
       {200, message_of_size(1u << 20)},
       std::string((1u << 20) - 14, 'x'),
       ""},
      {"an answer larger than 1 MiB",
       {200, message_of_size((1u << 20) + 1)},
       std::nullopt,
       "The service's answer could not be read: the answer is larger than 1 MiB"},
      {"a refusal larger than 1 MiB",
       {400, message_of_size((1u << 20) + 1)},
       std::nullopt,
       "The service's answer could not be read: the answer is larger than 1 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_.reply("/api/accounts/login", row.reply);
    // Calls the request function directly and gets its result back, so no event, wait or state
    // reset is needed between rows.
    Result<std::string> result = account::api_login("a@b.c");
    if (row.message) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *row.message);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_THAT(result.error(), HasSubstr(row.error_part));
      // That text is the one for a request without any answer. Each row here did get an answer, so
      // its error has to say something else.
      EXPECT_NE(result.error(), "Failed to login");
    }
  }
}

}  // namespace
}  // namespace dravik::testing
