// The release notes: fetched without the account token, stored whole on success, and every
// failure one error with the list left as it was.
#include <gmock/gmock.h>

#include "account/service_api.h"
#include "account_world.h"
#include "state/state.h"
#include "support/fake_service.h"

namespace dravik::testing {
namespace {

// The first release is an object with an unknown key, the second an array whose values stand in
// the order of the fields, so one body covers both accepted forms. "yesterday" shows that dates
// are kept as plain text.
constexpr const char* kTwoReleases =
    R"([{"id":"1","version":"0.2.9","description":"Fixes","createdAt":"yesterday","updatedAt":"2026-01-02T00:00:00Z","extra":{}},)"
    R"(["2","0.3.0","New","2026-02-01T00:00:00Z","2026-02-02T00:00:00Z"]])";

// The text followed by blanks up to `size` bytes.
std::string padded(std::string text, std::size_t size) {
  // The text must not be longer than `size`: the subtraction is unsigned and would wrap to a huge
  // count.
  return text + std::string(size - text.size(), ' ');
}

// Each test gets its own fake service and starts signed in, so that a request without
// authorization is a finding and not just the lack of a token.
class ReleaseNotes : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    account::set_service_api_settings({.base_url = service_.base_url()});
    update_state([](AppStateContext& state) { state.account_context.account = {"a@b.c", "tok"}; });
  }
  FakeService service_;
};

TEST_F(ReleaseNotes, ListIsStoredAsReceivedWithoutTheToken) {
  service_.reply("/api/releases", {200, kTwoReleases});
  ASSERT_TRUE(send_event(events::ActionGetReleases{}).ok());
  // The request is answered in the background, so the test polls the state instead of reading it
  // right after the send.
  ASSERT_TRUE(wait_for([] { return get_state().releases_context.releases.size() == 2; }));
  const std::vector<Release> releases = get_state().releases_context.releases;
  EXPECT_EQ(releases[0], (Release{"1", "0.2.9", "Fixes", "yesterday", "2026-01-02T00:00:00Z"}));
  EXPECT_EQ(releases[1].version, "0.3.0");
  EXPECT_FALSE(service_.last("/api/releases").has_authorization);
  EXPECT_TRUE(get_state().errors.empty());
}

TEST_F(ReleaseNotes, AListOfOneMiBIsRead) {
  // Exactly 1048576 bytes, the largest body accepted; the failure rows below send one byte more.
  // The blanks after the list do not disturb the parser.
  service_.reply("/api/releases", {200, padded(kTwoReleases, 1u << 20)});
  ASSERT_TRUE(send_event(events::ActionGetReleases{}).ok());
  ASSERT_TRUE(wait_for([] { return get_state().releases_context.releases.size() == 2; }));
  EXPECT_TRUE(get_state().errors.empty());
}

// Every row goes through the same event and must end with exactly one error and the earlier list
// untouched.
TEST_F(ReleaseNotes, FailuresAddOneErrorAndKeepTheList) {
  struct Row {
    const char* name;
    FakeReply reply;
    bool unreachable;
    std::string error;
  };
  // The messages are compared whole, so an empty body leaves the bare prefix "API error: ". In the
  // charset rows the byte E9 becomes C3 A9 when read as Latin-1, but the replacement character EF
  // BF BD when read as UTF-8, where it is an incomplete sequence.
  const Row rows[] = {
      {"404 with an empty body", {404, ""}, false, "API error: "},
      {"500 with a text", {500, "database down"}, false, "API error: database down"},
      {"an object", {200, R"({"releases":[]})"}, false, "Failed to parse releases response"},
      {"an element without updatedAt",
       {200, R"([{"id":"1","version":"1","description":"d","createdAt":"c"}])"},
       false,
       "Failed to parse releases response"},
      {"empty 204", {204, ""}, false, "Failed to parse releases response"},
      {"a list larger than 1 MiB",
       {200, padded(kTwoReleases, (1u << 20) + 1)},
       false,
       "Failed to parse releases response: the answer is larger than 1 MiB"},
      {"an error text larger than 1 MiB",
       {500, std::string((1u << 20) + 1, 'e')},
       false,
       "API error: the answer is larger than 1 MiB"},
      // The error text in the charset the answer names.
      {"Latin-1",
       {.status = 500, .body = "caf\xE9", .content_type = "text/plain; charset=ISO-8859-1"},
       false,
       "API error: caf\xC3\xA9"},
      {"a quoted charset",
       {.status = 503, .body = "\x80 5", .content_type = "text/plain; Charset=\"windows-1252\""},
       false,
       "API error: \xE2\x82\xAC 5"},
      {"UTF-8 when none is named",
       {.status = 500, .body = "caf\xE9", .content_type = "text/plain"},
       false,
       "API error: caf\xEF\xBF\xBD"},
      {"UTF-8 for a charset nobody knows",
       {.status = 500, .body = "caf\xC3\xA9", .content_type = "text/plain; charset=x-none"},
       false,
       "API error: caf\xC3\xA9"},
      {"no service", {}, true, "Failed to fetch releases"},
  };
  const std::vector<Release> kept{{"0", "0.1.0", "old", "a", "b"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The errors must be emptied first, as the wait below ends on any error and one left by the
    // previous row would end it at once.
    update_state([&](AppStateContext& state) {
      state.errors.clear();
      state.releases_context.releases = kept;
    });
    // This setting stays in force for the rest of the loop, so the unreachable row has to be the
    // last one.
    if (row.unreachable) {
      account::set_service_api_settings({.base_url = "http://127.0.0.1:1/api"});
    } else {
      service_.reply("/api/releases", row.reply);
    }
    ASSERT_TRUE(send_event(events::ActionGetReleases{}).ok());
    ASSERT_TRUE(wait_for([] { return !get_state().errors.empty(); }));
    // One copy of the state, so the error and the list are judged at the same moment.
    const AppStateContext state = get_state();
    ASSERT_EQ(state.errors.size(), 1u);
    EXPECT_EQ(state.errors[0].message, row.error);
    EXPECT_EQ(state.releases_context.releases, kept);
  }
}

}  // namespace
}  // namespace dravik::testing
