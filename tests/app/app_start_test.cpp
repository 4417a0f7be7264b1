// The real executable: start-up order and log format, the console interrupt,
// the single-instance guard, the configuration's exit code and crash capture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "support/http_server.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

using ::testing::HasSubstr;

// Compared as one text, so a listener added, removed or moved in the app must be changed here as
// well.
constexpr const char* kSetupFinished =
    "Setup finished; listeners: app, recording_window, models, settings_window, onboarding_window, "
    "personas, conversation, shortcuts, history, account, update, permissions, challenges, "
    "mcp_processor, releases";

// A missing text gives lines.size(), one past the last index. Callers rely on this: an index below
// lines.size() means the line was found.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& text) {
  auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
  return found == lines.end() ? lines.size() : static_cast<std::size_t>(found - lines.begin());
}

std::vector<pid_t> pids_of(const std::vector<std::pair<pid_t, std::string>>& processes) {
  std::vector<pid_t> out;
  for (const auto& p : processes) out.push_back(p.first);
  return out;
}

TEST_F(AppRunTest, StartsInOrderAndAnInterruptEndsItWithItsChildren) {
  BackgroundProcess app = start_app();
  ASSERT_TRUE(app.started()) << app.error();
  std::optional<std::vector<std::string>> lines = wait_for_log("Setup finished");
  ASSERT_TRUE(lines) << "no setup line; output:\n" << read_file(root() / "app.out");

  // [date][time][module path][LEVEL] message, in UTC.
  const std::regex format(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[a-z_:]+\]\[(INFO|WARN|ERROR)\] .+$)");
  // The whole line must match, as "[2024-01-02][03:04:05][dravik_lib::setup][INFO] text" does. A
  // message with a line break inside would fail, as its second line has no prefix.
  for (const std::string& line : *lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
  std::size_t processor =
      index_of(*lines, "[dravik_lib::state_machine::processor][INFO] Starting processor");
  std::size_t setup = index_of(*lines, std::string("[dravik_lib::setup][INFO] ") + kSetupFinished);
  // Both lines must be present before their order means anything: a missing setup line would get
  // the index lines->size(), and the processor line would still compare as earlier.
  EXPECT_LT(processor, lines->size());
  EXPECT_LT(setup, lines->size()) << "the listeners are not registered in their order";
  EXPECT_LT(processor, setup);

  // The crash reporter runs beside it.
  auto children = descendants(app.pid());
  EXPECT_TRUE(std::any_of(children.begin(), children.end(), [](const auto& c) {
    return c.second.find("--crash-reporter-server=dravik-crash-") != std::string::npos;
  })) << "no crash reporter child";

  ASSERT_EQ(::kill(app.pid(), SIGINT), 0);
  std::optional<int> code = app.wait_for_exit(std::chrono::seconds(15));
  ASSERT_TRUE(code) << "still running after SIGINT";
  EXPECT_EQ(*code, 0) << read_file(root() / "app.out");
  children = descendants(app.pid());
  EXPECT_TRUE(all_gone(pids_of(children)));

  // An interrupt ends the main loop as Quit does: the one exit path kills the
  // children and stops every worker before the last line.
  lines = wait_for_log("Exiting");
  ASSERT_TRUE(lines);
  EXPECT_LT(
      index_of(*lines, "[dravik_lib::state_machine::new_app][INFO] Kill switch triggered, killed "),
      lines->size());
  // The process has ended by now, so the log no longer grows. A worker still running after the
  // exit line would have left a line behind it.
  EXPECT_THAT(lines->back(), HasSubstr("[dravik_lib][INFO] Exiting"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "window_state.json"));
  EXPECT_TRUE(std::filesystem::is_directory(cache_dir() / "audio"));
  // Parsing without exceptions turns broken JSON into a discarded value, for which contains() is
  // false. The check below then fails and prints the file instead of throwing.
  nlohmann::json stored =
      nlohmann::json::parse(read_file(data_dir() / "app_state.json"), nullptr, false);
  EXPECT_TRUE(stored.contains("app_state")) << read_file(data_dir() / "app_state.json");
}

TEST_F(AppRunTest, SigtermEndsItLikeAnInterrupt) {
  BackgroundProcess app = start_app();
  ASSERT_TRUE(wait_for_log("Setup finished"));
  // Taken while the app is alive: once it has ended, surviving children get another parent and
  // can't be found through its pid.
  auto children = descendants(app.pid());
  ASSERT_FALSE(children.empty());
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  std::optional<int> code = app.wait_for_exit(std::chrono::seconds(15));
  ASSERT_TRUE(code);
  // Code 0 shows that the signal was handled and led to a normal end, since SIGTERM's default
  // action would kill the process.
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(all_gone(pids_of(children)));
}

TEST_F(AppRunTest, ASecondLaunchEndsAndMakesTheFirstShowItsWindow) {
  // Both launches share the home and so the log, but each needs its own output file, because the
  // message about the running instance is looked for in the second one alone.
  BackgroundProcess first = start_app("first.out");
  ASSERT_TRUE(wait_for_log("Setup finished"));

  BackgroundProcess second = start_app("second.out");
  std::optional<int> code = second.wait_for_exit(std::chrono::seconds(15));
  ASSERT_TRUE(code) << "the second launch keeps running";
  EXPECT_EQ(*code, 0);
  EXPECT_THAT(read_file(root() / "second.out"), HasSubstr("Dravik is already running"));
  // A first start has no account: the onboarding window is its window.
  EXPECT_TRUE(wait_for_log("Second launch: showing the onboarding window"));
  // Asks without waiting: no exit code yet means that the first instance is still running.
  EXPECT_FALSE(first.exit_code()) << "the first instance ended";

  // The line is already there, so this returns at once with the whole log. A second launch that
  // went through setup would have added a second such line to the same file.
  std::optional<std::vector<std::string>> lines = wait_for_log("Setup finished");
  ASSERT_TRUE(lines);
  EXPECT_EQ(std::count_if(
                lines->begin(), lines->end(),
                [](const std::string& l) { return l.find("Setup finished") != std::string::npos; }),
            1)
      << "the second launch must not start the application";
  ::kill(first.pid(), SIGINT);
  // Comparing with an optional covers two failures at once: a time-out gives no value, and a wrong
  // code gives another one.
  EXPECT_EQ(first.wait_for_exit(std::chrono::seconds(15)), std::optional<int>(0));
}

// The first start is held up at its first file, "window_state.json", made a
// pipe that gives its content only when the test writes it: launches made
// meanwhile are answered at once and shown once the start is done.
TEST_F(AppRunTest, ASecondLaunchDuringASlowFirstStartIsAnsweredAndShownAfterSetup) {
  // The app has not run yet in this fresh home, so the folder for the pipe has to be made here.
  std::filesystem::create_directories(cache_dir());
  const std::filesystem::path held = cache_dir() / "window_state.json";
  // Opening a pipe for reading blocks until someone opens it for writing, so the first start stays
  // at this file for as long as the test wants.
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  BackgroundProcess first = start_app("first.out");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_file(root() / "first.out").find("Loading window state from:") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop above also ends at its deadline, so the text is checked once more before the test
  // goes on.
  ASSERT_THAT(read_file(root() / "first.out"), HasSubstr("Loading window state from:"));

  // Two launches rather than one, so that an app remembering only a single pending request would
  // be noticed in the count below.
  for (const char* name : {"second.out", "third.out"}) {
    SCOPED_TRACE(name);
    BackgroundProcess later = start_app(name);
    std::optional<int> code = later.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(code) << "the later launch keeps running";
    EXPECT_EQ(*code, 0) << read_file(root() / name);
    EXPECT_THAT(read_file(root() / name), HasSubstr("Dravik is already running"));
  }
  EXPECT_FALSE(wait_for_log("Second launch", std::chrono::milliseconds(0)))
      << "a launch was handed on before setup had finished";

  {
    // Nothing is written, so the app reads an empty file and its start goes on.
    std::ofstream release(held);  // opens the pipe's other end; closing it ends the read
  }
  std::optional<std::vector<std::string>> lines = wait_for_log("Setup finished");
  ASSERT_TRUE(lines) << read_file(root() / "first.out");
  // Waiting for a line that is already in the log is used here to fetch all its lines at once; the
  // matches are then counted afresh at each call.
  auto shown = [&] {
    std::optional<std::vector<std::string>> now = wait_for_log("Setup finished");
    return now ? std::count_if(now->begin(), now->end(),
                               [](const std::string& l) {
                                 return l.find("Second launch: showing the onboarding window") !=
                                        std::string::npos;
                               })
               : 0;
  };
  // The two showings may be logged some time after setup, so this polls up to 600 times with 50 ms
  // between, at least 30 seconds before it gives up.
  for (int i = 0; i < 600 && shown() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(shown(), 2) << "every launch answered during the start is shown after it";
  lines = wait_for_log("Second launch");
  ASSERT_TRUE(lines);
  // index_of finds the first match, so if the earliest showing comes after setup, the later one
  // does too.
  EXPECT_LT(index_of(*lines, "Setup finished"), index_of(*lines, "Second launch"));

  ::kill(first.pid(), SIGINT);
  EXPECT_EQ(first.wait_for_exit(std::chrono::seconds(15)), std::optional<int>(0));
}

TEST_F(AppRunTest, AConfigurationThatDoesNotParseExitsWith101) {
  struct Row {
    const char* variable;
    const char* value;
    const char* message;
  };
  const Row rows[] = {
      {"DRAVIK_UPDATE_ENDPOINT", "http://10.0.0.1",
       "The generated context failed during its creation: the update endpoint"},
      // Crash reporting reads its endpoint first, before the rest of the configuration.
      {"DRAVIK_CRASH_ENDPOINT", "http://example.com/crash", "Failed to initialise crash reporting"},
  };
  // Each row replaces one of the fixture's values with one the app refuses. It then has to end by
  // itself, as run_command waits for its exit code.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable);
    set_env(row.variable, row.value);
    CommandResult result = run_command({DRAVIK_EXECUTABLE}, std::chrono::seconds(30));
    EXPECT_EQ(result.exit_code, 101) << result.err;
    // Both rows end with the same code, so only the message tells which check refused the value.
    EXPECT_THAT(result.err, HasSubstr(row.message));
    EXPECT_FALSE(wait_for_log("Setup finished", std::chrono::milliseconds(0)));
    ::unsetenv(row.variable);
  }
}

// A store that cannot be read is the user's file, not a crash: the reason in a window (started
// from a menu there is no terminal), on the terminal and in the log, then a plain exit with code
// 1 once the window is closed, the file as it was and no crash report.
TEST_F(AppRunTest, AStoreItCannotReadIsToldInAWindowAndEndsTheStartWithCode1) {
  ASSERT_TRUE(require_tool("xdotool", "xdotool"));
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  // Each row puts something unreadable where the store belongs: a folder of that name, or JSON cut
  // off in the middle of an array.
  const Row rows[] = {
      {"a folder",
       [](const std::filesystem::path& file) { std::filesystem::create_directories(file); },
       "app_state.json cannot be read: it is a folder"},
      {"not JSON",
       [](const std::filesystem::path& file) { std::ofstream(file) << "{\"app_state\": [1, "; },
       "app_state.json cannot be read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path file = data_dir() / "app_state.json";
    // The previous row leaves a folder or a broken file at this path, and its log lies under the
    // same directory; removing everything gives each row a clean start.
    std::filesystem::remove_all(data_dir());
    std::filesystem::create_directories(data_dir());
    row.make(file);
    // Stays empty for the folder row, which skips the comparison of contents further down; that
    // row is checked by the file type instead.
    const std::string before = std::filesystem::is_regular_file(file) ? read_file(file) : "";
    BackgroundProcess app = start_app("unreadable.out");
    std::string window;
    for (int i = 0; i < 600 && window.empty(); ++i) {
      // The name is a regular expression, and the anchors keep out windows that merely contain
      // these words. The output is empty until the window exists.
      window = run_command({"xdotool", "search", "--name", "^Dravik cannot start$"}).out;
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(window.empty()) << "no window told of the failure: "
                                 << read_file(root() / "unreadable.out");
    // xdotool prints one window id per line; the commands below take a single one.
    window = window.substr(0, window.find('\n'));
    // No exit code within 300 ms means that the app is held open by its window and does not end on
    // its own.
    EXPECT_FALSE(app.wait_for_exit(std::chrono::milliseconds(300))) << "it waits for the person";
    // The window's message is the terminal's.
    const std::string out = read_file(root() / "unreadable.out");
    EXPECT_THAT(out, HasSubstr(std::string("Failed to setup app: ") + "Failed to load context"));
    EXPECT_THAT(out, HasSubstr(row.reason));
    // The key goes to whichever window has the focus, so --sync waits for the focus to arrive
    // before Escape is sent.
    run_command({"xdotool", "windowfocus", "--sync", window, "key", "Escape"});
    EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(30)), std::optional<int>(1));
    if (!before.empty()) {
      EXPECT_EQ(read_file(file), before) << "the file is left as it was";
    }
    EXPECT_EQ(std::filesystem::is_directory(file), std::string(row.name) == "a folder");
    // A missing folder and an empty one both count as no report. The existence test must come
    // first, because is_empty throws for a path that does not exist.
    EXPECT_FALSE(std::filesystem::exists(cache_dir() / "crashes") &&
                 !std::filesystem::is_empty(cache_dir() / "crashes"))
        << "a crash report was written";
    EXPECT_FALSE(wait_for_log("Setup finished", std::chrono::milliseconds(0)));
  }
}

TEST_F(AppRunTest, ACrashIsStoredAndSentToTheConfiguredEndpointOnly) {
  HttpServer endpoint;
  std::mutex mutex;
  std::vector<std::string> received;
  // The handler runs on a thread of the server while the test reads the same vector, so both sides
  // take the mutex.
  endpoint.server().Post("/crash",
                         [&](const httplib::Request& request, httplib::Response& response) {
                           std::lock_guard lock(mutex);
                           received.push_back(request.body);
                           response.status = 200;
                         });
  endpoint.start();
  // Has to come before the start, since a running process does not see later changes to the test's
  // environment. It replaces the value from SetUp.
  set_env("DRAVIK_CRASH_ENDPOINT", endpoint.base_url() + "/crash");

  BackgroundProcess app = start_app();
  ASSERT_TRUE(wait_for_log("Setup finished"));
  ASSERT_EQ(::kill(app.pid(), SIGSEGV), 0);
  std::optional<int> code = app.wait_for_exit(std::chrono::seconds(15));
  ASSERT_TRUE(code);
  // The convention of shells for a death by signal: SIGSEGV is 11, so the code is 139.
  EXPECT_EQ(*code, 128 + SIGSEGV);

  std::filesystem::path crashes = cache_dir() / "crashes";
  std::string report;
  // The report may appear only after the app has ended, so the folder is polled, 200 times at 50
  // ms. With the error code a folder that does not exist yet counts as empty instead of throwing.
  for (int i = 0; i < 200 && report.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(crashes, error)) {
      report = read_file(entry.path());
    }
  }
  ASSERT_FALSE(report.empty()) << "no crash report in " << crashes;
  // Only the owner may enter the folder or read a report, which names the user and holds a
  // backtrace.
  EXPECT_EQ(dravik::testing::file_mode(crashes), 0700u) << "the crash folder";
  for (const auto& entry : std::filesystem::directory_iterator(crashes)) {
    EXPECT_EQ(dravik::testing::file_mode(entry.path()), 0600u) << entry.path();
  }
  // The release is written out here, so this line has to follow the app's version number.
  EXPECT_THAT(report, HasSubstr("release: 0.2.9\nsignal: 11 (SIGSEGV)\n"));
  // A fresh home has no account, so the report carries this placeholder instead of an address.
  EXPECT_THAT(report, HasSubstr("user: email_not_set\n"));
  EXPECT_THAT(report, HasSubstr("backtrace:\n"));
  // Sending may finish later than storing. The lock is held only for the look and released before
  // the sleep, or the handler could not add the request in the meantime.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!received.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Taken again for the last checks, because the server is still running and could call the
  // handler.
  std::lock_guard lock(mutex);
  // Exactly one request, so a report sent twice fails as well; its body must equal the stored file
  // byte for byte.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], report);
}

}  // namespace
}  // namespace dravik::testing
