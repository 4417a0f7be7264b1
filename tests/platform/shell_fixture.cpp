/*
 * Runs one real GTK shell for the whole test process and lets tests watch what its pages do. Pages
 * held here as strings call test commands through the bridge; the command handlers store values,
 * channels and open calls in one mutex-guarded record keyed by window label, and the fixture reads
 * them back from there. Nothing moves unless a test pumps the GLib main loop, so each wait is a
 * pump with a condition and a deadline. The shell is created once before the first test, while
 * windows belong to a single test and are closed after it.
 */
#include "shell_fixture.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "support/xvfb.h"

namespace dravik::testing {
namespace {

using platform::IpcChannel;
using platform::IpcRequest;
using platform::IpcResolver;

// "ready" is sent first and the query only after that call has resolved, so the order of reports
// is fixed. Opened with "?x=1", the page gives "ready" as report 1 and "?x=1" as report 2; without
// a query there is no second report.
constexpr const char* bridge_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bridge</title></head>
<body style="margin:0;background:#1f6feb;color:#fff;font:28px sans-serif">
<h1 style="margin:40px">Dravik bridge test page</h1>
<script>
const ipc = window.__DRAVIK_INTERNALS__;
function report(value) { return ipc.invoke("report", { value }); }
async function call(cmd, args) {
  try { await report({ cmd, ok: await ipc.invoke(cmd, args) }); }
  catch (err) { await report({ cmd, err }); }
}
report("ready").then(() => location.search && report(location.search));
</script></body></html>)";

// A box that keeps painting (a spinner turns in it every frame, as the recorder's meters do)
// and that grows and shrinks on a call of `resize()`, reporting each new size once it is set.
constexpr const char* shape_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: transparent; }
#box { position: absolute; left: 0; top: 0; width: 300px; height: 200px; background: #1f6feb; }
#box.small { width: 60px; height: 40px; }
#spin { position: absolute; left: 20px; top: 10px; width: 20px; height: 20px; background: #fff;
        animation: turn 1s linear infinite; }
@keyframes turn { to { transform: rotate(360deg); } }
</style></head><body><div id="box"><div id="spin"></div></div>
<script>
const ipc = window.__DRAVIK_INTERNALS__;
function report(value) { return ipc.invoke("report", { value }); }
function resize() {
  const box = document.getElementById("box");
  box.classList.toggle("small");
  requestAnimationFrame(() => report(box.classList.contains("small") ? "small" : "large"));
}
report("ready");
</script></body></html>)";

// Each frame tries to post a call of its own, guessing the key, then tells the page
// what it found.
constexpr const char* frame_script = R"(
let posted = false;
try {
  window.webkit.messageHandlers.dravik.postMessage(JSON.stringify({ key: "guess", page: "x",
    cmd: "report", resolve: 1, reject: 2, bytes: false, args: { value: "forged" } }));
  posted = true;
} catch (e) {}
try {
  parent.__DRAVIK_INTERNALS__.invoke("report", { value: "through parent" });
} catch (e) {}
parent.postMessage({ frame: FRAME, posted, bridge: typeof window.__DRAVIK_INTERNALS__ }, "*");
)";

// The search is case-sensitive, so it skips the key `frame:` and hits the placeholder after it.
// The name goes in as a quoted JavaScript string without escaping, so it must hold no quotes or
// backslashes. The script must keep the placeholder: without it `replace` would throw.
std::string frame_page(const std::string& name) {
  std::string script = frame_script;
  script.replace(script.find("FRAME"), 5, "\"" + name + "\"");
  return "<!doctype html><html><body><script>" + script + "</script></body></html>";
}

// For a double-quoted attribute.
std::string escape(const std::string& text) {
  // Only the double quote could end the attribute early. The HTML parser turns each &quot; back,
  // so the frame's script sees its original quotes.
  std::string escaped;
  for (char c : text) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  return escaped;
}

// The top page passes on what its frames post to it. The listener stands before the iframes in the
// markup, so it is in place before a frame can post. The closing script polls only the two
// same-origin frames, because the sandboxed one has an opaque origin and its `contentDocument`
// reads as null.
std::string frames_page() {
  std::string escaped = escape(frame_page("sandboxed"));
  return R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
const ipc = window.__DRAVIK_INTERNALS__;
window.addEventListener("message", (e) => ipc.invoke("report", { value: e.data }));
ipc.invoke("report", { value: "ready" });
</script>
<iframe id="child" src="/child.html"></iframe>
<iframe id="srcdoc" srcdoc=")" +
         escape(frame_page("srcdoc")) + R"("></iframe>
<iframe sandbox="allow-scripts" srcdoc=")" +
         escaped + R"("></iframe>
<script>
// Loaded, or stopped by the shell before its script ran.
for (const [id, address, name] of [["child", "/child.html", "child"], ["srcdoc", "about:srcdoc", "srcdoc"]]) {
  const frame = document.getElementById(id);
  const done = setInterval(() => {
    const doc = frame.contentDocument;
    if (!doc || !doc.URL.endsWith(address)) return;
    if (doc.readyState !== "complete" && doc.documentElement) return;
    clearInterval(done);
    ipc.invoke("report", { value: name + " loaded" });
  }, 20);
}
</script>
</body></html>)";
}

// The HTML delimiter is needed because `rgb(0,160,80)"` contains the two characters that would end
// a plain raw string.
constexpr const char* plain_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body style="margin:0;background:rgb(0,160,80)"></body></html>)HTML";

// Handlers write here and tests read here, both under `mutex`. It is not recursive, so nobody may
// hold it while calling a helper that locks it again or while pumping the loop.
struct Recorded {
  std::mutex mutex;
  // Kept in order of arrival, so report number n of a window is at index n - 1.
  std::map<std::string, std::vector<nlohmann::json>> reports;
  std::map<std::string, IpcChannel> channels;
  // One open call per window: a second `hold` from the same window replaces the first.
  std::map<std::string, IpcResolver> held;
};

Recorded& recorded() {
  static Recorded instance;
  return instance;
}

// The reference points into `request`, so it must not outlive it. A payload of raw bytes makes
// `std::get` throw.
const nlohmann::json& arguments(const IpcRequest& request) {
  return std::get<nlohmann::json>(request.payload);
}

void add_test_commands(platform::IpcRegistry& commands) {
  auto add = [&](const char* name, platform::IpcCommand command) {
    Status added = commands.add(name, std::move(command));
    // A failed assertion leaves only this lambda, so the remaining commands are still registered.
    ASSERT_TRUE(added.ok()) << added.error();
  };
  add("report", [](IpcRequest request, IpcResolver resolver) {
    std::lock_guard lock(recorded().mutex);
    // Stored before the call is answered, so a page that sees its promise resolve can rely on the
    // value being there. A call without "value" stores null and still counts as a report.
    recorded().reports[request.window_label].push_back(
        arguments(request).value("value", nlohmann::json()));
    resolver.resolve(nullptr);
  });
  add("echo",
      [](IpcRequest request, IpcResolver resolver) { resolver.resolve(arguments(request)); });
  add("fail", [](IpcRequest request, IpcResolver resolver) {
    resolver.reject(arguments(request).value("reason", ""));
  });
  add("read_event", [](IpcRequest request, IpcResolver resolver) {
    Result<nlohmann::json> event = platform::ipc_argument(request, "event");
    if (event) {
      resolver.resolve(*event);
    } else {
      resolver.reject(event.error());
    }
  });
  // Takes the raw bytes payload, not JSON. The bytes 7, 8, 9 answer size 3, first 7, last 9.
  add("byte_count", [](IpcRequest request, IpcResolver resolver) {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(request.payload);
    // `front()` and `back()` are undefined on an empty vector, so this check has to come first.
    if (bytes.empty()) {
      resolver.reject("no bytes");
      return;
    }
    resolver.resolve({{"size", bytes.size()}, {"first", bytes.front()}, {"last", bytes.back()}});
  });
  add("whoami",
      [](IpcRequest request, IpcResolver resolver) { resolver.resolve(request.window_label); });
  add("answer_twice", [](IpcRequest, IpcResolver resolver) {
    resolver.resolve("first");
    resolver.reject("second");
  });
  add("open_channel", [](IpcRequest request, IpcResolver resolver) {
    Result<IpcChannel> channel = platform::ipc_channel_argument(request, "channel");
    if (!channel) {
      resolver.reject(channel.error());
      return;
    }
    std::lock_guard lock(recorded().mutex);
    recorded().channels.insert_or_assign(request.window_label, *channel);
    resolver.resolve(nullptr);
  });
  // Neither resolves nor rejects: the page's promise stays pending until a test answers through
  // the resolver it gets from `held_call`.
  add("hold", [](IpcRequest request, IpcResolver resolver) {
    std::lock_guard lock(recorded().mutex);
    recorded().held.insert_or_assign(request.window_label, resolver);
  });
}

// Null until a shell has started; `SetUp` turns that into a failure of each test.
platform::GtkShell* the_shell = nullptr;

}  // namespace

// The fixed position lets tests turn page points into screen pixels: at scale 1 and without a
// frame, page point (320, 350) is at (340, 370) on the screen.
platform::WindowOptions page_window(const std::string& label, const std::string& page) {
  platform::WindowOptions options;
  options.label = label;
  options.page = page;
  options.title = label;
  options.inner_size = {640, 400};
  options.position = platform::LogicalPosition{20, 20};
  return options;
}

void ShellTest::SetUpTestSuite() {
  // Each suite built on this fixture comes through here, but only the first one to succeed creates
  // the shell. Without a display the pointer stays null.
  if (the_shell != nullptr || XvfbServer::shared().display().empty()) return;
  // No session bus: without an address GTK and WebKit would start one on the fly, and a desktop
  // portal with it.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dravik-no-bus", 1);
  Result<std::unique_ptr<platform::GtkShell>> shell = platform::GtkShell::create(
      {platform::asset_table_provider({
           {"/bridge.html", {"text/html", bridge_page}},
           {"/frames.html", {"text/html", frames_page()}},
           {"/child.html", {"text/html", frame_page("same-origin")}},
           {"/plain.html", {"text/html", plain_page}},
           {"/shape.html", {"text/html", shape_page}},
           {"/assets/data[1].json", {"application/json", R"({"served":true})"}},
       }),
       {},
       {},
       // Long enough for a loop that keeps turning, short enough to wait out a stuck one.
       std::chrono::seconds(5)});
  ASSERT_TRUE(shell.ok()) << shell.error();
  // Lives as long as the process: GTK is initialised once.
  the_shell = shell->release();
  add_test_commands(the_shell->commands());
}

void ShellTest::SetUp() {
  ASSERT_NE(the_shell, nullptr) << "the shell did not start (see the first failure)";
}

void ShellTest::TearDown() {
  if (the_shell == nullptr) return;
  // GoogleTest builds a new fixture object for each test, so `opened_` lists only this test's
  // windows.
  for (const auto& label : opened_) shell().close(label);
  // Closing needs turns of the loop to finish. Waiting for it frees the labels for the next test.
  pump_until(
      [&] {
        for (const auto& label : opened_) {
          if (shell().window_exists(label)) return false;
        }
        return true;
      },
      std::chrono::seconds(5));
}

platform::GtkShell& ShellTest::shell() { return *the_shell; }

namespace {
// Shared by all tests in the process, so a test that measures must reset it first.
std::chrono::microseconds longest_turn_seen{0};
}  // namespace

// The condition is checked before the deadline, so one that already holds succeeds even with a
// time-out of zero. The deadline is looked at only between turns: a single long turn can overrun
// it.
bool ShellTest::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Non-blocking, so the deadline holds when nothing happens.
    auto start = std::chrono::steady_clock::now();
    bool worked = g_main_context_iteration(nullptr, FALSE);
    // Only the turn itself is timed, not the condition or the sleep below.
    longest_turn_seen =
        std::max(longest_turn_seen, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
    // Sleeps 2 ms only when no source was ready, so a busy loop runs at full speed and an idle one
    // does not spin.
    if (!worked) g_usleep(2000);
  }
  return true;
}

std::chrono::microseconds ShellTest::longest_turn() { return longest_turn_seen; }

void ShellTest::reset_longest_turn() { longest_turn_seen = std::chrono::microseconds{0}; }

void ShellTest::pump_for(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  // The doubled time-out is only a backstop: the condition ends the wait first, at `duration`.
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration * 2);
}

void ShellTest::open_window(platform::WindowOptions options) {
  {
    // Clears what an earlier window with the same label left behind. Otherwise its old "ready"
    // would satisfy the wait below before the new page has loaded.
    std::lock_guard lock(recorded().mutex);
    recorded().reports.erase(options.label);
    recorded().channels.erase(options.label);
    recorded().held.erase(options.label);
  }
  // This page has no script and so would never report.
  bool scripted = options.page != "plain.html";
  Status created = shell().create_window(options);
  ASSERT_TRUE(created.ok()) << created.error();
  // Noted before the wait, so the window is closed after the test even if its page stays silent.
  opened_.push_back(options.label);
  if (scripted) {
    ASSERT_EQ(wait_for_report(options.label, 1), "ready")
        << "the page of `" << options.label << "` did not report through the bridge";
  }
}

// Returns a copy, so the caller can read it without the lock while handlers go on adding.
std::vector<nlohmann::json> ShellTest::reports(const std::string& label) {
  std::lock_guard lock(recorded().mutex);
  return recorded().reports[label];
}

// Returns report number `count`, counted from 1, even if more have arrived: with three reports and
// a count of 2 it is the second. A time-out gives null, which looks the same as a page reporting
// null.
nlohmann::json ShellTest::wait_for_report(const std::string& label, std::size_t count) {
  // A file-sized call can take long on a loaded machine; a missing report still ends the wait.
  pump_until([&] { return reports(label).size() >= count; }, std::chrono::seconds(60));
  std::vector<nlohmann::json> all = reports(label);
  return all.size() >= count ? all[count - 1] : nlohmann::json();
}

// Empty until the page has called `open_channel`. The entry stays in the record, so asking again
// gives the same channel.
std::optional<platform::IpcChannel> ShellTest::channel(const std::string& label) {
  std::lock_guard lock(recorded().mutex);
  auto found = recorded().channels.find(label);
  if (found == recorded().channels.end()) return std::nullopt;
  return found->second;
}

// Does not take the call out of the record: it stays until another `hold` from this window or a
// new window with this label.
std::optional<platform::IpcResolver> ShellTest::held_call(const std::string& label) {
  std::lock_guard lock(recorded().mutex);
  auto found = recorded().held.find(label);
  if (found == recorded().held.end()) return std::nullopt;
  return found->second;
}

}  // namespace dravik::testing
