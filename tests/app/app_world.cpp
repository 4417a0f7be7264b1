/*
 * Runs the application's windows on one GTK shell for the whole process and lets tests drive them
 * from the thread that owns the main loop. The first suite to get a display and a sound server
 * builds the shell, registers the commands, then starts the processor and its listeners; later
 * suites reuse it. Pages answer through the `report` command, which files each value under its
 * window's label, and the waiting helpers search those lists while turning the GLib loop. Nothing
 * on the GTK side advances unless a helper pumps, so a test that blocks in another way also stops
 * the windows.
 */
#include "app/app_world.h"

#include <glib.h>

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/config.h"
#include "app/ipc_commands.h"
#include "shell/onboarding_window.h"
#include "shell/permissions_listener.h"
#include "shell/recording_window.h"
#include "shell/settings_window.h"
#include "shell/window_state_cache.h"
#include "state/app_state_json.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/event_probe.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace dravik::testing {
namespace {

using nlohmann::json;

// The helpers are top-level functions, so a test can call them by name through run_script. "ready"
// is sent last, when they are all defined. `kinds` and `blocks` keep growing and each report
// carries the full list, so the newest report holds the whole history. A Patch that comes before
// any FullState is noted in `kinds` but leaves the held state null.
constexpr const char* page_script = R"JS(
const ipc = window.__DRAVIK_INTERNALS__;
function report(value) { return ipc.invoke("report", { value }); }
async function call(tag, cmd, args) {
  try { await report({ tag, ok: await ipc.invoke(cmd, args) }); }
  catch (err) { await report({ tag, err: String(err) }); }
}

// RFC 6902 on a deep copy; RFC 6901 pointers.
function pointer(path) {
  if (path === "") return [];
  return path.slice(1).split("/").map((t) => t.replace(/~1/g, "/").replace(/~0/g, "~"));
}
function applyPatch(doc, operations) {
  let root = JSON.parse(JSON.stringify(doc));
  const at = (tokens) => tokens.reduce((node, token) => node[token], root);
  const put = (tokens, value, insert) => {
    if (tokens.length === 0) { root = value; return; }
    const parent = at(tokens.slice(0, -1));
    const last = tokens[tokens.length - 1];
    if (Array.isArray(parent)) {
      const index = last === "-" ? parent.length : Number(last);
      if (insert) parent.splice(index, 0, value); else parent[index] = value;
    } else {
      parent[last] = value;
    }
  };
  const take = (tokens) => {
    const parent = at(tokens.slice(0, -1));
    const last = tokens[tokens.length - 1];
    if (Array.isArray(parent)) return parent.splice(Number(last), 1)[0];
    const value = parent[last];
    delete parent[last];
    return value;
  };
  for (const op of operations) {
    const path = pointer(op.path);
    switch (op.op) {
      case "add": put(path, op.value, true); break;
      case "remove": take(path); break;
      case "replace": put(path, op.value, false); break;
      case "move": put(path, take(pointer(op.from)), true); break;
      case "copy": put(path, JSON.parse(JSON.stringify(at(pointer(op.from)))), true); break;
      case "test":
        if (JSON.stringify(at(path)) !== JSON.stringify(op.value)) throw new Error("test failed");
        break;
      default: throw new Error("unknown op " + op.op);
    }
  }
  return root;
}

function subscribe(tag) {
  let held = null;
  const kinds = [];
  const channel = new ipc.Channel((message) => {
    if ("Patch" in message) {
      kinds.push("Patch");
      if (held !== null) held = applyPatch(held, message.Patch);
    } else {
      kinds.push("FullState");
      held = message.FullState;
    }
    report({ tag: tag + "-state", kinds, state: held });
  });
  return call(tag, "subscribe_to_new_app_state", { channel });
}

function listen(tag) {
  const blocks = [];
  // The scripts that brought them: the messages of one script all come before its
  // microtasks run.
  let scripts = 0;
  let inScript = false;
  const channel = new ipc.Channel((block) => {
    blocks.push(block);
    if (!inScript) {
      inScript = true;
      scripts += 1;
      queueMicrotask(() => { inScript = false; });
    }
    report({ tag: tag + "-audio", blocks, scripts });
  });
  return call(tag, "listen_for_audio_data", { channel });
}
report("ready");
)JS";

// The script goes in as an argument and not as part of the format text, because fmt would read its
// many braces as placeholders. The colour is written as decimal parts, so recorderColour gives
// rgb(200,40,40).
std::string test_page(const std::string& name, const std::array<int, 3>& colour) {
  return fmt::format(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>{0}</title></head>
<body style="margin:0;background:rgb({1},{2},{3});color:#fff;font:bold 22px sans-serif;overflow:hidden">
<div style="padding:6px 10px">Dravik test page: {0}</div>
<script>{4}</script></body></html>)",
                     name, colour[0], colour[1], colour[2], page_script);
}

// A page under the policy the app's pages are served with, whose script (one of the page's
// own files, as the policy asks) makes three frames that try to change a setting through the
// page's bridge: one from a javascript: address, one from a srcdoc, one about:blank that the
// page writes a script into. It reports {tag: "frames", count} once they had time to call.
std::string frames_page() {
  return fmt::format(R"(<!doctype html>
<html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="{}">
</head><body><script src="/frames.js"></script></body></html>)",
                     kContentSecurityPolicy);
}

// Each frame reports "changed" with its own name once its `event` call has resolved, so such a
// report means that this frame got through to the bridge. The count in the "frames" report tells a
// test that the iframes were in the page, without which the absence of "changed" would prove
// nothing.
constexpr const char* frames_script = R"JS(
const ipc = window.__DRAVIK_INTERNALS__;
const attempt = (who) =>
  `parent.__DRAVIK_INTERNALS__.invoke("event", { event: ["ActionChangeOpenSettingsOnStart", false] })` +
  `.then(() => parent.__DRAVIK_INTERNALS__.invoke("report", { value: { tag: "changed", who: "${who}" } }));`;
const made = (who, set) => set(document.createElement("iframe"));
made("javascript", (frame) => { frame.src = "javascript:" + encodeURIComponent(attempt("javascript")); document.body.append(frame); });
made("srcdoc", (frame) => { frame.srcdoc = "<script>" + attempt("srcdoc") + "</script>"; document.body.append(frame); });
made("blank", (frame) => {
  document.body.append(frame);
  frame.contentDocument.write("<script>" + attempt("blank") + "</script>");
  frame.contentDocument.close();
});
// Time enough for each frame to load and to call.
setTimeout(() => ipc.invoke("report", { value: { tag: "frames", count: document.querySelectorAll("iframe").length } }), 1500);
)JS";

// The lists are kept in order of arrival, which wait_for_tag relies on for the first match and
// latest for the newest one. Hold the mutex for every access to the map.
struct Recorded {
  std::mutex mutex;
  std::map<std::string, std::vector<json>> reports;
};

Recorded& recorded() {
  static Recorded instance;
  return instance;
}

platform::GtkShell* the_shell = nullptr;

// Hands out a copy, so a caller can walk it without the lock while more reports come in. A label
// nobody reported under yet gives an empty list, since operator[] creates the entry.
std::vector<json> reports_of(const std::string& label) {
  std::lock_guard lock(recorded().mutex);
  return recorded().reports[label];
}

}  // namespace

// Goes through the application's own JSON writer and parses the text back, so a test compares the
// written form and not the C++ fields.
json current_state_json() { return json::parse(dravik::json::to_text(get_state()).value()); }

void AppWorldTest::SetUpTestSuite() {
  // gtest calls this for each suite built on the fixture; the check keeps the process to one
  // shell.
  if (the_shell != nullptr) return;
  // Without a display or a sound server the setup ends here with no failure of its own. the_shell
  // stays null and SetUp then fails each test.
  if (XvfbServer::shared().display().empty()) return;
  if (!PulseServer::shared().running()) return;
  // Lives for the process, as the shell, the processor and the state do.
  static TempHome* home = new TempHome();
  (void)home;
  // Comes after the temporary home is made, so the cache is looked up there and not in the home of
  // whoever runs the tests.
  load_window_state_cache();

  Result<std::unique_ptr<platform::GtkShell>> shell =
      platform::GtkShell::create({platform::asset_table_provider({
          {"/recorder.html", {"text/html", test_page("recorder", recorderColour)}},
          {"/settings.html", {"text/html", test_page("settings", settingsColour)}},
          {"/onboarding.html", {"text/html", test_page("onboarding", onboardingColour)}},
          {"/frames.html", {"text/html", frames_page()}},
          {"/frames.js", {"text/javascript", frames_script}},
      })});
  ASSERT_TRUE(shell.ok()) << shell.error();
  // Ownership is given up on purpose: the state and the processor are handed references to the
  // shell below, so it must outlive every suite.
  the_shell = shell->release();
  Status added = add_ipc_commands(the_shell->commands());
  ASSERT_TRUE(added.ok()) << added.error();
  added = the_shell->commands().add(
      "report", [](platform::IpcRequest request, platform::IpcResolver resolver) {
        // A call without "value" is recorded as null. The label is taken from the request, so a
        // page does not say which window it is. Resolving with null lets the page's `await
        // report(...)` go on.
        const json& args = std::get<json>(request.payload);
        std::lock_guard lock(recorded().mutex);
        recorded().reports[request.window_label].push_back(args.value("value", json()));
        resolver.resolve(nullptr);
      });
  ASSERT_TRUE(added.ok()) << added.error();

  set_state_app_handle(*the_shell);
  start_event_processor(*the_shell);
  add_listener("recording_window", handle_recording_window_event);
  add_listener("settings_window", handle_settings_window_event);
  add_listener("onboarding_window", handle_onboarding_window_event);
  add_listener("permissions", handle_permissions_event);
  add_event_probe();
}

void AppWorldTest::SetUp() {
  ASSERT_NE(the_shell, nullptr) << "the shell did not start (see the first failure)";
  // Drains the events the previous test left behind, so the names a test reads later are its own.
  delivered();
}

platform::GtkShell& AppWorldTest::shell() { return *the_shell; }

namespace {
std::chrono::microseconds longest_turn_seen{0};
}  // namespace

bool AppWorldTest::pump_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds returns true without a
  // turn of the loop, even with a timeout of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    const auto start = std::chrono::steady_clock::now();
    // FALSE makes the turn non-blocking. A blocking one could sleep past the deadline when no
    // source is ready.
    const bool worked = g_main_context_iteration(nullptr, FALSE);
    longest_turn_seen =
        std::max(longest_turn_seen, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
    // Sleeps 2 ms only when nothing was dispatched, so a busy loop runs at full speed and an idle
    // one does not spin. The sleep lies outside the measured time and does not count towards
    // longest_turn.
    if (!worked) g_usleep(2000);
  }
  return true;
}

std::chrono::microseconds AppWorldTest::longest_turn() { return longest_turn_seen; }

void AppWorldTest::reset_longest_turn() { longest_turn_seen = std::chrono::microseconds{0}; }

void AppWorldTest::pump_for(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  // The condition ends the wait, and the doubled timeout only keeps the deadline out of its way:
  // for 100 ms the condition holds from 100 ms on, while the deadline lies at 200 ms.
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration * 2);
}

std::vector<std::string> AppWorldTest::delivered() {
  // The window listeners wait for the main loop, which runs here meanwhile.
  EXPECT_TRUE(settle_probe([](const std::function<bool()>& arrived) {
    return pump_until(arrived);
  })) << "the processor did not deliver the marker event";
  std::vector<std::string> names;
  for (const Event& event : take_probed_events()) names.emplace_back(event_name(event));
  return names;
}

void AppWorldTest::post_and_wait(Event event) {
  Status sent = send_event(std::move(event));
  ASSERT_TRUE(sent.ok()) << sent.error();
  // The names returned here are dropped, so a later call to delivered() does not show the event
  // just posted.
  delivered();
}

void AppWorldTest::open_fresh(const std::string& label, Event open) {
  // Must come before the window opens: a "ready" left from an earlier page would end the wait
  // below at once.
  forget_reports(label);
  // Read before the event is posted, because afterwards the window exists in either case. Only a
  // window that was there before needs the reload; a new one loads its page by itself.
  const bool existed = shell().window_exists(label);
  post_and_wait(std::move(open));
  ASSERT_TRUE(shell().window_exists(label)) << "the listener did not build `" << label << "`";
  if (existed) run_script(label, "location.reload();");
  ASSERT_TRUE(wait_until_ready(label)) << "the page of `" << label << "` did not report ready";
}

bool AppWorldTest::wait_until_ready(const std::string& label) {
  return pump_until([&] {
    for (const json& report : reports_of(label)) {
      if (report == "ready") return true;
    }
    return false;
  });
}

void AppWorldTest::run_script(const std::string& label, const std::string& script) {
  shell().evaluate_script(label, script);
}

json AppWorldTest::wait_for_tag(const std::string& label, const std::string& tag) {
  json found;
  pump_until([&] {
    for (const json& report : reports_of(label)) {
      // The is_object test has to come first: "ready" is a plain string, and value() throws on
      // anything but an object.
      if (report.is_object() && report.value("tag", "") == tag) {
        found = report;
        return true;
      }
    }
    return false;
  });
  return found;
}

json AppWorldTest::latest(const std::string& label, const std::string& tag) {
  std::vector<json> all = reports_of(label);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->is_object() && it->value("tag", "") == tag) return *it;
  }
  return json();
}

void AppWorldTest::forget_reports(const std::string& label) {
  std::lock_guard lock(recorded().mutex);
  // Drops the "ready" report too, so wait_until_ready succeeds after this only once the page has
  // loaded again.
  recorded().reports.erase(label);
}

}  // namespace dravik::testing
