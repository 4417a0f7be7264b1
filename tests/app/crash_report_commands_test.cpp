// The pages' crash reporter as the back end takes it: an envelope becomes a
// report in the crash folder, with the breadcrumbs so far, and goes to the
// crash endpoint when one is set; what a page sends that is not an envelope or
// a breadcrumb is refused and stored nowhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc_commands.h"
#include "app/plugin_commands.h"
#include "app/window_grants.h"
#include "records/events.h"
#include "records/ipc_arguments.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A call's answer, read from the script that carries it into the page.
struct Answer {
  // False until an answer says otherwise, so a call that got no script reads as not resolved.
  bool resolved = false;
  std::string text;  // the JSON text of the value or of the error
};

// The registry with the plug-in commands over folders in a temporary home, and
// a page that runs every answer at once.
class CrashReportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are given by position. Two of them name the same data folder, and the logs lie
    // inside it.
    folders_ = AppFolders{home_.root() / "config", home_.root() / "data", home_.root() / "data",
                          home_.root() / "cache", home_.root() / "data/logs"};
    endpoint_.server().Post("/crash",
                            [this](const httplib::Request& request, httplib::Response& response) {
                              // The handler runs on the server's thread while the test waits on
                              // its own, so received_ is touched only under the mutex. The route
                              // is added before the server starts, so no request can find it
                              // missing.
                              std::lock_guard lock(mutex_);
                              received_.push_back(request.body);
                              arrived_.notify_all();
                              response.status = 200;
                            });
    endpoint_.start();
  }

  // The environment belongs to the whole process; without this the next test would inherit the
  // address of a server that is gone.
  void TearDown() override { ::unsetenv("DRAVIK_CRASH_ENDPOINT"); }

  // Sets or clears the variable before the commands are added, so neither choice depends on what
  // the environment held before. Each test calls this once, before its first call().
  void install(bool with_endpoint) {
    if (with_endpoint) {
      ::setenv("DRAVIK_CRASH_ENDPOINT", (endpoint_.base_url() + "/crash").c_str(), 1);
    } else {
      ::unsetenv("DRAVIK_CRASH_ENDPOINT");
    }
    // The window actions do nothing and `open` reports success, so no test here needs a real
    // window or starts another program.
    Status added = add_plugin_commands(
        registry_, PluginCommandsOptions{
                       .version = "0.2.9",
                       .folders = folders_,
                       .authority = window_grants(),
                       .recordings_folder = folders_.cache / "audio",
                       .start_dragging = [](const std::string&) {},
                       .toggle_maximize = [](const std::string&) {},
                       .open = [](const std::string&) -> Status { return Ok{}; },
                   });
    ASSERT_TRUE(added.ok()) << added.error();
  }

  // Sends one command through the registry as a page would and reads the answer from the script
  // meant for that page. The page runs its work at once on this thread, so the script is expected
  // by the time dispatch returns. A command that answered later would fail the count below.
  Answer call(const std::string& command, nlohmann::json args,
              const std::string& window = "recorder") {
    std::vector<std::string> scripts;
    auto page = std::make_shared<platform::IpcPage>(
        window, [](std::function<void()> work) { work(); },
        [&scripts](const std::string& script) { scripts.push_back(script); });
    // 1 and 2 are the callback numbers for success and for failure. The answer script names one of
    // them, which is how the result is told apart below.
    registry_.dispatch(platform::IpcRequest{window, command, std::move(args), page, "p1"},
                       platform::IpcResolver(page, "p1", 1, 2));
    EXPECT_EQ(scripts.size(), 1u) << command;
    if (scripts.empty()) return {};
    std::smatch match;
    // For example, the script answer("p1", 1, "null"); gives resolved = true and the text null.
    // The text is taken as it stands between the quotes, with its escapes left in.
    std::regex answer(R"re(answer\("p1", (\d+), "(.*)"\);$)re");
    EXPECT_TRUE(std::regex_search(scripts[0], match, answer)) << scripts[0];
    return Answer{match[1] == "1", match[2]};
  }

  std::vector<fs::path> reports() const {
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code, a folder that does not exist yet gives an empty list instead of an
    // exception, which is the normal case before the first report. The order of the entries is not
    // defined, so tests read a file by index only when there is one.
    for (const auto& entry : fs::directory_iterator(folders_.cache / "crashes", error)) {
      found.push_back(entry.path());
    }
    return found;
  }

  std::vector<std::string> wait_for_sent(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Waits at most ten seconds and then returns whatever has come, so a caller must check the
    // size before it reads an element.
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= count; });
    return received_;
  }

  testing::TempHome home_;
  AppFolders folders_;
  platform::IpcRegistry registry_;
  testing::HttpServer endpoint_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> received_;
};

// What the back end keeps of the pages' breadcrumbs.
constexpr std::size_t kBreadcrumbsKept = 32;

// Three lines: the envelope's header, the item's header and the event. It has no newline at its
// end; the stored report adds one.
const std::string kEnvelope =
    R"({"event_id":"0f4b2a9c8d7e4f6a9b1c2d3e4f5a6b7c","sent_at":"2026-12-16T09:00:00.000Z"})"
    "\n"
    R"({"type":"event"})"
    "\n"
    R"({"event_id":"0f4b2a9c8d7e4f6a9b1c2d3e4f5a6b7c","level":"error","exception":{"values":[{"type":"TypeError","value":"x is undefined"}]}})";

// The four texts come out in a report as "timestamp [level] category: message".
nlohmann::json crumb(const std::string& message, const std::string& level = "error") {
  return {{"timestamp", "2026-12-16T08:59:59.000Z"},
          {"level", level},
          {"category", "console"},
          {"message", message}};
}

TEST_F(CrashReportCommands, StoreAPagesErrorWithItsBreadcrumbsAndSendItToTheEndpoint) {
  install(true);
  for (const char* message : {"the microphone list is late", "line one\nline two"}) {
    // The breadcrumbs come from the settings window and the envelope from the recorder window. The
    // report must hold both, so breadcrumbs are shared between windows, while its "window:" line
    // names the sender of the envelope.
    Answer kept = call("plugin:crash-report|breadcrumb",
                       {{"breadcrumb", crumb(message, "warning")}}, "settings");
    EXPECT_TRUE(kept.resolved) << kept.text;
  }
  Answer stored = call("plugin:crash-report|envelope", {{"envelope", kEnvelope}});
  ASSERT_TRUE(stored.resolved) << stored.text;
  EXPECT_EQ(stored.text, "null");

  std::vector<fs::path> files = reports();
  ASSERT_EQ(files.size(), 1u);
  // Only the user may enter the folder or read the file, as a report can hold what the user was
  // doing.
  EXPECT_EQ(testing::file_mode(folders_.cache / "crashes"), 0700u);
  EXPECT_EQ(testing::file_mode(files[0]), 0600u);
  EXPECT_THAT(files[0].filename().string(), ::testing::StartsWith("page_"));
  std::string report = testing::read_file(files[0]);
  EXPECT_THAT(report, HasSubstr("Dravik page error report\nrelease: 0.2.9\nwindow: recorder\n"));
  // Each breadcrumb on one line, oldest first, then the envelope as the page sent it.
  EXPECT_THAT(report, HasSubstr("\nbreadcrumbs:\n"));
  // The second message was sent with a newline in it and must come out as "line one line two";
  // otherwise its second half would look like a line of the report itself.
  EXPECT_THAT(report,
              HasSubstr("2026-12-16T08:59:59.000Z [warning] console: the microphone list is late\n"
                        "2026-12-16T08:59:59.000Z [warning] console: line one line two\n"
                        "envelope:\n" +
                        kEnvelope + "\n"));
  // The request may reach the server after the call has answered, so this waits for it. The body
  // must then equal the stored file byte for byte.
  std::vector<std::string> sent = wait_for_sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], report);
}

// The pages' command types are generated from the command list: every command on it answers.
TEST_F(CrashReportCommands, RegisterEveryCommandOfTheCommandList) {
  install(false);
  // Both groups go into the same registry, since the list is checked against the two together.
  ASSERT_TRUE(add_ipc_commands(registry_).ok());
  for (std::string_view name : ipc_command_names()) {
    EXPECT_TRUE(registry_.contains(name)) << name;
  }
}

// An API key typed into a form the back end refuses: the refusal names the field and the fault
// without the value, and whatever the page logs of it (the refusal, the key itself beside it)
// reaches no report.
TEST_F(CrashReportCommands, AnApiKeyTypedIntoARefusedFormReachesNoReport) {
  install(false);
  const std::string key = "sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c";
  const nlohmann::json form = {{"model", "mine"},
                               {"url", "https://models.example/v1"},
                               {"api_key", key},
                               {"supports_tools", true},
                               {"supports_vision", false}};
  // Copies the valid form and changes one field, so each row's refusal comes from that field
  // alone.
  const auto with = [&](const char* field, nlohmann::json value) {
    nlohmann::json changed = form;
    changed[field] = std::move(value);
    return changed;
  };
  struct Row {
    const char* name;
    nlohmann::json payload;
    const char* named;  // what the refusal names: the field, the fault
  };
  const Row rows[] = {
      {"the key where a flag belongs", with("supports_tools", key), "at payload.supports_tools"},
      {"the key as a list", with("api_key", nlohmann::json::array({key})), "at payload.api_key"},
      {"the key beside a faulty field", with("supports_vision", "yes"),
       "at payload.supports_vision"},
      {"the key as the whole form", key, "invalid type: string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string refusal =
        event_from_command_args(
            nlohmann::json{
                {"event", {{"name", "ActionAddConversationModel"}, {"payload", row.payload}}}})
            .error();
    // Looks for a piece from the middle of the key and not the whole of it, so a key that was only
    // shortened would be found as well. The refusal is checked before it is logged, which shows
    // that it leaves the value out without help from the redaction.
    EXPECT_THAT(refusal, Not(HasSubstr("4f9a8b7c"))) << refusal;
    EXPECT_THAT(refusal, HasSubstr(row.named)) << refusal;
    // Four rows with four messages each make 16 breadcrumbs, fewer than the 32 kept, so none is
    // dropped before the report is searched.
    for (const std::string& logged :
         {"Failed to save the model: " + refusal, "Failed to save the model " + key,
          "Request failed: Authorization: Bearer " + key,
          "Refused " + nlohmann::json{{"api_key", key}}.dump()}) {
      ASSERT_TRUE(call("plugin:crash-report|breadcrumb", {{"breadcrumb", crumb(logged)}}).resolved);
    }
  }
  ASSERT_TRUE(call("plugin:crash-report|envelope", {{"envelope", kEnvelope}}).resolved);
  const std::string report = testing::read_file(reports().at(0));
  EXPECT_THAT(report, Not(HasSubstr("4f9a8b7c"))) << report;
  // The words around the key must still be there. This shows that the messages did reach the
  // report, so the missing key is due to redaction and not to missing breadcrumbs.
  EXPECT_THAT(report, HasSubstr("console: Failed to save the model [redacted]\n"));
  EXPECT_THAT(report, HasSubstr("console: Request failed: Authorization: Bearer [redacted]\n"));
}

TEST_F(CrashReportCommands, KeepTheReportToTheFolderWithoutAnEndpoint) {
  install(false);
  ASSERT_TRUE(call("plugin:crash-report|envelope", {{"envelope", kEnvelope}}).resolved);
  EXPECT_EQ(reports().size(), 1u);
  // There is nothing to wait for when no request is expected, so the test gives a stray one 200 ms
  // to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(received_.empty());
}

TEST_F(CrashReportCommands, KeepOnlyTheNewestBreadcrumbs) {
  install(false);
  // Sends 37 breadcrumbs, numbered 0 to 36. With 32 kept, the first five (0 to 4) must be gone, so
  // 5 is the oldest left and 36 the newest. The dot ends the number, so a search for "crumb 3."
  // cannot match "crumb 36.".
  for (std::size_t i = 0; i < kBreadcrumbsKept + 5; ++i) {
    ASSERT_TRUE(call("plugin:crash-report|breadcrumb",
                     {{"breadcrumb", crumb("crumb " + std::to_string(i) + ".")}})
                    .resolved);
  }
  ASSERT_TRUE(call("plugin:crash-report|envelope", {{"envelope", kEnvelope}}).resolved);
  std::string report = testing::read_file(reports().at(0));
  EXPECT_THAT(report, Not(HasSubstr("crumb 4.")));
  EXPECT_THAT(report, HasSubstr("crumb 5.\n"));
  EXPECT_THAT(report, HasSubstr("crumb " + std::to_string(kBreadcrumbsKept + 4) + ".\n"));
}

TEST_F(CrashReportCommands, KeepAtMostFiftyReportsARun) {
  install(false);
  // The same envelope is stored fifty times and must give fifty files, so the event id alone
  // cannot be what names a file. The next one is refused and leaves the count as it was.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(call("plugin:crash-report|envelope", {{"envelope", kEnvelope}}).resolved);
  Answer refused = call("plugin:crash-report|envelope", {{"envelope", kEnvelope}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(reports().size(), 50u);
}

// The arguments of one call that must be refused, and a part of the expected message.
struct RefusedCase {
  const char* name;
  const char* command;
  nlohmann::json args;
  const char* error;
};

// gtest finds this by argument-dependent lookup and prints the row's name in place of its bytes.
void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.name; }

class RefusedReport : public CrashReportCommands,
                      public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedReport, IsStoredNowhereAndSentNowhere) {
  install(true);
  // The refused call goes first and a valid envelope follows. One stored file and one request,
  // equal to each other, then show that the refused call left nothing behind.
  Answer answer = call(GetParam().command, GetParam().args);
  EXPECT_FALSE(answer.resolved);
  EXPECT_THAT(answer.text, HasSubstr(GetParam().error));
  EXPECT_TRUE(reports().empty());
  // Nor does a refused breadcrumb reach the next report.
  ASSERT_TRUE(call("plugin:crash-report|envelope", {{"envelope", kEnvelope}}).resolved);
  ASSERT_EQ(reports().size(), 1u);
  std::string report = testing::read_file(reports()[0]);
  // The refused breadcrumbs carry this text, one as its category and one as the whole value, so
  // any part kept from them would be found here.
  EXPECT_THAT(report, Not(HasSubstr("refused crumb")));
  std::vector<std::string> sent = wait_for_sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], report);
}

// Each of the three envelopes breaks one rule and keeps those before it: this one lacks the event
// line, the next has all three lines but another item type, and the last has the right type but an
// event that is not JSON.
const std::string kTwoLines = R"({"event_id":"a"})"
                              "\n"
                              R"({"type":"event"})";
const std::string kAttachment = R"({"event_id":"a"})"
                                "\n"
                                R"({"type":"attachment"})"
                                "\n"
                                R"({"x":1})";
const std::string kNotJson = R"({"event_id":"a"})"
                             "\n"
                             R"({"type":"event"})"
                             "\n"
                             "TypeError: x";

// "too_large" adds 300 x 1024 = 307200 spaces to a valid envelope, which is over the 262144 bytes
// allowed, so size is its only fault. The function at the end turns each row's name into the
// test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedReport,
    ::testing::Values(
        RefusedCase{"envelope_missing", "plugin:crash-report|envelope", nlohmann::json::object(),
                    "missing required key envelope"},
        RefusedCase{"envelope_not_text",
                    "plugin:crash-report|envelope",
                    {{"envelope", 7}},
                    "expected a text"},
        RefusedCase{"two_lines",
                    "plugin:crash-report|envelope",
                    {{"envelope", kTwoLines}},
                    "a header, an item header and an event"},
        RefusedCase{"not_an_event",
                    "plugin:crash-report|envelope",
                    {{"envelope", kAttachment}},
                    "not an event"},
        RefusedCase{"event_not_json",
                    "plugin:crash-report|envelope",
                    {{"envelope", kNotJson}},
                    "line 3 of the envelope is not a JSON object"},
        RefusedCase{"too_large",
                    "plugin:crash-report|envelope",
                    {{"envelope", kEnvelope + std::string(300 * 1024, ' ')}},
                    "at most 262144 bytes"},
        RefusedCase{"breadcrumb_without_message",
                    "plugin:crash-report|breadcrumb",
                    {{"breadcrumb",
                      {{"timestamp", "t"}, {"level", "error"}, {"category", "refused crumb"}}}},
                    "field message is a text"},
        RefusedCase{"breadcrumb_not_object",
                    "plugin:crash-report|breadcrumb",
                    {{"breadcrumb", "refused crumb"}},
                    "a breadcrumb is an object"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik
