// Calls from JavaScript through the real WebKitGTK bridge, answers, rejections and channels.
#include <algorithm>
#include <iostream>
#include <thread>

#include "shell_fixture.h"
#include "support/http_server.h"

namespace dravik::testing {
namespace {

using nlohmann::json;

class ShellBridge : public ShellTest {};

struct InvokeCase {
  const char* name;
  const char* call;  // arguments of the page's call(cmd, args)
  json expected;     // what the page reports
};

TEST_F(ShellBridge, AnswersAndRejectsCallsFromThePage) {
  open_window(page_window("bridge", "bridge.html"));
  const InvokeCase cases[] = {
      {"answer",
       R"("echo", { a: [1, "x", null], b: { c: true } })",
       {{"cmd", "echo"}, {"ok", {{"a", {1, "x", nullptr}}, {"b", {{"c", true}}}}}}},
      // Text that would end a script or a string literal comes back unchanged.
      {"awkward_text",
       R"("echo", { t: "</script>\"'\\ \u2028 zażółć" })",
       {{"cmd", "echo"}, {"ok", {{"t", "</script>\"'\\ \u2028 zażółć"}}}}},
      {"no_arguments", R"("echo")", {{"cmd", "echo"}, {"ok", json::object()}}},
      {"rejection", R"("fail", { reason: "it broke" })", {{"cmd", "fail"}, {"err", "it broke"}}},
      {"unknown_command",
       R"("no_such")",
       {{"cmd", "no_such"}, {"err", "Command no_such not found"}}},
      {"other_case", R"("Echo")", {{"cmd", "Echo"}, {"err", "Command Echo not found"}}},
      {"trailing_blank", R"("echo ")", {{"cmd", "echo "}, {"err", "Command echo  not found"}}},
      {"missing_argument",
       R"("read_event", {})",
       {{"cmd", "read_event"},
        {"err",
         "invalid args `event` for command `read_event`: command read_event missing required key "
         "event"}}},
      {"bytes_payload",
       R"("read_event", new Uint8Array([1, 2]))",
       {{"cmd", "read_event"},
        {"err",
         "invalid args `event` for command `read_event`: command read_event expected a value for "
         "key event but the IPC call used a bytes payload"}}},
      {"argument",
       R"("read_event", { event: { name: "OpenSettings", payload: null } })",
       {{"cmd", "read_event"}, {"ok", {{"name", "OpenSettings"}, {"payload", nullptr}}}}},
      {"calling_window", R"("whoami")", {{"cmd", "whoami"}, {"ok", "bridge"}}},
      {"answered_once", R"("answer_twice")", {{"cmd", "answer_twice"}, {"ok", "first"}}},
      // Refused calls are answered too, never left pending.
      {"lone_surrogate",
       R"("echo", { t: "cut \ud83d" })",
       {{"cmd", "echo"}, {"err", "invalid IPC arguments for command `echo`: not valid JSON"}}},
      {"too_large",
       R"("echo", { t: "x".repeat(16 * 1024 * 1024) })",
       {{"cmd", "echo"},
        {"err",
         "IPC arguments of command `echo` are too large: 16777224 characters, at most 16777216"}}},
      // Refusals name what was wrong; they quote no more than a short piece of the input.
      {"long_unknown_name",
       R"("c".repeat(300))",
       {{"cmd", std::string(300, 'c')},
        {"err", "invalid IPC command name: longer than 256 characters"}}},
      {"unknown_name_cut",
       R"("c".repeat(200))",
       {{"cmd", std::string(200, 'c')},
        {"err", "Command " + std::string(64, 'c') + "\u2026 not found"}}},
      {"channel_value_cut",
       R"("open_channel", { channel: "y".repeat(1000) })",
       {{"cmd", "open_channel"},
        {"err", "invalid args `channel` for command `open_channel`: invalid channel value `\"" +
                    std::string(63, 'y') +
                    "\u2026`, expected a string in the `__CHANNEL__:ID` format"}}},
      {"bytes",
       R"("byte_count", new Uint8Array([0, 1, 254, 255]).subarray(1))",
       {{"cmd", "byte_count"}, {"ok", {{"size", 3}, {"first", 1}, {"last", 255}}}}},
      // A file-sized payload has a limit of its own.
      {"file_sized_bytes",
       R"("byte_count", new Uint8Array(20 * 1024 * 1024).fill(7))",
       {{"cmd", "byte_count"}, {"ok", {{"size", 20 * 1024 * 1024}, {"first", 7}, {"last", 7}}}}},
  };
  std::size_t count = 1;
  for (const auto& c : cases) {
    shell().evaluate_script("bridge", std::string("call(") + c.call + ");");
    EXPECT_EQ(wait_for_report("bridge", ++count), c.expected) << c.name;
  }
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reports("bridge").size(), count) << "a call was answered twice";
}

// Calls as large as a page can make: each is answered, and the log tells how long the
// interface stood still meanwhile (no figure is asserted: the machine's load decides it).
TEST_F(ShellBridge, LargeCallsAreAnsweredWithoutEchoingThem) {
  open_window(page_window("large", "bridge.html"));
  struct LargeCase {
    const char* name;
    const char* build;  // sets `args` of the page's call
    const char* command;
    json expected_error;
  };
  const LargeCase cases[] = {
      {"50 MB of text", R"(args = { t: "x".repeat(50 * 1024 * 1024) })", "echo",
       "IPC arguments of command `echo` are too large: 52428808 characters, at most 16777216"},
      {"100 MB of text", R"(args = { t: "x".repeat(100 * 1024 * 1024) })", "echo",
       "IPC arguments of command `echo` are too large: 104857608 characters, at most 16777216"},
      {"100 MB of bytes", R"(args = new Uint8Array(100 * 1024 * 1024).fill(7))", "byte_count",
       "IPC arguments of command `byte_count` are too large: 139810136 characters, at most "
       "100663296"},
      {"a 10 MB command name", R"(args = {})", "c",
       "invalid IPC command name: longer than 256 characters"},
  };
  std::size_t count = 1;
  for (const auto& c : cases) {
    std::string command =
        c.command == std::string("c") ? "\"c\".repeat(10 * 1024 * 1024)" : json(c.command).dump();
    shell().evaluate_script("large", std::string("var args; ") + c.build +
                                         "; var cmd = " + command + "; report(\"built\");");
    ASSERT_EQ(wait_for_report("large", ++count), "built") << c.name;
    reset_longest_turn();
    shell().evaluate_script("large", "call(cmd, args); args = undefined; cmd = undefined;");
    json answer = wait_for_report("large", ++count);
    ASSERT_TRUE(answer.is_object()) << c.name << ": the call was not answered";
    EXPECT_EQ(answer.value("err", json()), c.expected_error) << c.name;
    std::cout << "[ stall    ] " << c.name << ": the main loop's longest turn took "
              << longest_turn().count() / 1000.0 << " ms\n";
  }
}

TEST_F(ShellBridge, ServesFilesOfTheAppOrigin) {
  open_window(page_window("scheme", "bridge.html"));
  shell().evaluate_script("scheme", R"((async () => {
    const found = await fetch("/assets/data%5B1%5D.json");
    const missing = await fetch("/assets/missing.js");
    report({ origin: location.origin,
             found: [found.status, found.headers.get("content-type"), await found.json()],
             missing: [missing.status, await missing.text()] });
  })();)");
  EXPECT_EQ(wait_for_report("scheme", 2),
            (json{{"origin", "dravik://localhost"},
                  {"found", {200, "application/json", {{"served", true}}}},
                  {"missing", {404, "asset not found: assets/missing.js"}}}));
}

TEST_F(ShellBridge, AnswersFromAnotherThread) {
  open_window(page_window("late", "bridge.html"));
  shell().evaluate_script("late", R"(call("hold");)");
  std::optional<platform::IpcResolver> pending;
  ASSERT_TRUE(pump_until([&] { return (pending = held_call("late")).has_value(); }));
  std::thread worker([resolver = *pending] { resolver.resolve(json{{"from", "worker"}}); });
  worker.join();
  EXPECT_EQ(wait_for_report("late", 2), (json{{"cmd", "hold"}, {"ok", {{"from", "worker"}}}}));
}

TEST_F(ShellBridge, RefusesCallsFromOtherFrames) {
  open_window(page_window("frames", "frames.html"));
  // The page reports once its same-origin frame has loaded (or was refused) and the
  // sandboxed frame has posted; every post of the frames reached the shell before.
  ASSERT_TRUE(pump_until([&] {
    std::vector<json> seen = reports("frames");
    return std::count(seen.begin(), seen.end(), "child loaded") == 1 &&
           std::count(seen.begin(), seen.end(), "srcdoc loaded") == 1 &&
           std::any_of(seen.begin(), seen.end(), [](const json& r) { return r.is_object(); });
  }));
  std::map<std::string, json> frames;
  for (const auto& report : reports("frames")) {
    EXPECT_NE(report, "forged") << "a frame's own post was taken as a call";
    EXPECT_NE(report, "through parent") << "a frame called through the top page's bridge";
    if (report.is_object()) frames[report.value("frame", "")] = report;
  }
  // The app's pages never load inside a frame, where they could reach the top page's
  // bridge through `parent`.
  EXPECT_FALSE(frames.contains("same-origin"));
  // Whatever the frame's address: a srcdoc frame is of the page's origin too.
  EXPECT_FALSE(frames.contains("srcdoc"));
  ASSERT_TRUE(frames.contains("sandboxed"));
  // A frame of another origin reaches the message handler itself: only the key turns it away.
  EXPECT_EQ(frames["sandboxed"]["bridge"], "undefined");
  EXPECT_EQ(frames["sandboxed"]["posted"], true);
}

TEST_F(ShellBridge, PagesOfOtherOriginsGetNoBridge) {
  HttpServer http;
  http.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"HTML(<!doctype html><script>
      location.href = "dravik://localhost/bridge.html?foreign=" + typeof window.__DRAVIK_INTERNALS__;
    </script>)HTML",
                         "text/html");
    // Else the server's stop waits for the web view's idle connection.
    response.set_header("Connection", "close");
  });
  http.start();
  open_window(page_window("foreign", "bridge.html"));
  shell().evaluate_script("foreign", "location.href = " + json(http.base_url() + "/").dump() + ";");
  // The foreign page came back to the app's page to tell what it saw.
  EXPECT_EQ(wait_for_report("foreign", 2), "ready");
  EXPECT_EQ(wait_for_report("foreign", 3), "?foreign=undefined");
}

constexpr int per_sender = 150;

TEST_F(ShellBridge, ChannelCarriesEveryMessageInOrder) {
  open_window(page_window("channel", "bridge.html"));
  shell().evaluate_script("channel", R"({
    const received = [];
    const channel = new ipc.Channel((message) => {
      received.push(message);
      if (received.length === 2 * 150) report({ received });
    });
    call("open_channel", { channel });
  })");
  ASSERT_EQ(wait_for_report("channel", 2), (json{{"cmd", "open_channel"}, {"ok", nullptr}}));
  std::optional<platform::IpcChannel> channel = ShellTest::channel("channel");
  ASSERT_TRUE(channel);

  // Two senders at once; each one's messages must keep their order, none may be lost.
  auto send_all = [&](const char* sender) {
    for (int i = 0; i < per_sender; ++i) {
      Status sent = channel->send(
          json{{"sender", sender}, {"n", i}, {"pad", std::string(i % 7 * 100, 'x')}}.dump());
      EXPECT_TRUE(sent.ok()) << sent.error();
    }
  };
  std::thread first(send_all, "a");
  std::thread second(send_all, "b");
  first.join();
  second.join();

  json last = wait_for_report("channel", 3);
  ASSERT_TRUE(last.contains("received")) << last;
  std::map<std::string, int> next;
  for (const auto& message : last["received"]) {
    std::string sender = message["sender"];
    EXPECT_EQ(message["n"], next[sender]) << "sender " << sender;
    next[sender] = message["n"].get<int>() + 1;
  }
  EXPECT_EQ(next["a"], per_sender);
  EXPECT_EQ(next["b"], per_sender);
}

TEST_F(ShellBridge, ChannelDiesWithItsPage) {
  open_window(page_window("reload", "bridge.html"));
  const char* open = R"({
    const channel = new ipc.Channel((message) => report({ message }));
    call("open_channel", { channel });
  })";
  shell().evaluate_script("reload", open);
  wait_for_report("reload", 2);
  std::optional<platform::IpcChannel> old_channel = channel("reload");
  ASSERT_TRUE(old_channel);
  ASSERT_TRUE(old_channel->send(R"("before")").ok());
  EXPECT_EQ(wait_for_report("reload", 3), (json{{"message", "before"}}));

  shell().evaluate_script("reload", "location.reload();");
  ASSERT_EQ(wait_for_report("reload", 4), "ready");
  Status after_reload = old_channel->send(R"("after")");
  EXPECT_FALSE(after_reload.ok());

  // The new page's own channel works; it dies when the window's view is destroyed.
  shell().evaluate_script("reload", open);
  wait_for_report("reload", 5);
  std::optional<platform::IpcChannel> new_channel = channel("reload");
  ASSERT_TRUE(new_channel);
  ASSERT_TRUE(new_channel->send(R"("again")").ok());
  EXPECT_EQ(wait_for_report("reload", 6), (json{{"message", "again"}}));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reports("reload").size(), 6u) << "a message sent after the reload arrived";

  shell().close("reload");
  ASSERT_TRUE(pump_until([&] { return !shell().window_exists("reload"); }));
  Status after_close = new_channel->send(R"("closed")");
  ASSERT_FALSE(after_close.ok());
  EXPECT_EQ(after_close.error(), "the page of window `reload` is gone");
}

}  // namespace
}  // namespace dravik::testing
