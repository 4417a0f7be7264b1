// How long the interface stands still while a page makes a large call: the longest turn of the
// main loop from the call until the page has its answer. Ours (the shell's bridge, which refuses
// an oversized call on its length and copies an admitted one piece by piece) beside a bare web
// view whose message handler drops the same text unread: WebKit's own delivery of the text, which
// no handler can avoid. Runs on its own Xvfb display.

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/shell_gtk.h"
#include "platform/gtk/webview_assets.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using dravik::platform::IpcRequest;
using dravik::platform::IpcResolver;

struct Case {
  const char* name;
  const char* arguments;  // JavaScript giving the call's arguments
  const char* command;    // JavaScript giving the command's name
};

// A page's call as large as the refusals' limits and beyond them.
const Case cases[] = {
    {"10 MB of text (admitted)", R"({ t: "x".repeat(10 * 1024 * 1024) })", R"("sink")"},
    {"50 MB of text", R"({ t: "x".repeat(50 * 1024 * 1024) })", R"("sink")"},
    {"100 MB of text", R"({ t: "x".repeat(100 * 1024 * 1024) })", R"("sink")"},
    {"100 MB of bytes", "new Uint8Array(100 * 1024 * 1024).fill(7)", R"("sink")"},
    {"a 10 MB command name", "{}", R"("c".repeat(10 * 1024 * 1024))"},
};

constexpr const char* bench_page = R"(<!doctype html><html><body><script>
const ipc = window.__DRAVIK_INTERNALS__;
ipc.invoke("ready");
</script></body></html>)";

constexpr int kRuns = 3;

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Runs the loop until `done`, giving the longest single turn in milliseconds.
double longest_turn_until(const std::function<bool()>& done) {
  double longest = 0;
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!done() && Clock::now() < deadline) {
    auto start = Clock::now();
    bool worked = g_main_context_iteration(nullptr, FALSE);
    longest =
        std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!worked) g_usleep(1000);
  }
  return longest;
}

// The baseline: a web view whose one message handler counts the messages and reads nothing.
class BareView {
 public:
  BareView() : manager_(webkit_user_content_manager_new()) {
    g_signal_connect(manager_, "script-message-received::bare",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*,
                                    gpointer self) { ++static_cast<BareView*>(self)->received_; }),
                     this);
    webkit_user_content_manager_register_script_message_handler(manager_, "bare");
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager_));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 200);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(
        view_, "<script>window.webkit.messageHandlers.bare.postMessage('ready')</script>",
        "http://127.0.0.1/");
  }
  ~BareView() {
    gtk_widget_destroy(window_);
    g_object_unref(manager_);
  }

  int received() const { return received_; }
  void run(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

 private:
  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  GtkWidget* window_;
  int received_ = 0;
};

}  // namespace

int main() {
  dravik::platform::prefer_cpu_drawing_without_gpu();
  if (dravik::testing::XvfbServer::shared().display().empty()) {
    std::fprintf(stderr, "Xvfb could not start (Debian package xvfb)\n");
    return 1;
  }
  auto shell = dravik::platform::GtkShell::create(
      {dravik::platform::asset_table_provider({{"/bench.html", {"text/html", bench_page}}}),
       {},
       {}});
  if (!shell.ok()) {
    std::fprintf(stderr, "the shell did not start: %s\n", shell.error().c_str());
    return 1;
  }
  // Calls of each command, counted on the main thread.
  std::map<std::string, int> calls;
  for (const char* name : {"ready", "built", "answered", "sink"}) {
    (void)(*shell)->commands().add(name, [&calls, name](IpcRequest, IpcResolver resolver) {
      ++calls[name];
      resolver.resolve(nullptr);
    });
  }
  dravik::platform::WindowOptions window;
  window.label = "bench";
  window.page = "bench.html";
  window.inner_size = {320, 200};
  if (!(*shell)->create_window(window).ok()) return 1;
  longest_turn_until([&] { return calls["ready"] >= 1; });
  BareView bare;
  longest_turn_until([&] { return bare.received() >= 1; });

  std::printf(
      "longest main-loop turn while a page's call is delivered and answered, median of %d\n",
      kRuns);
  std::printf("%-26s %12s %22s %8s\n", "call", "ours ms", "WebKit's delivery ms", "ratio");
  for (const Case& c : cases) {
    std::vector<double> ours;
    std::vector<double> floor;
    for (int run = 0; run < kRuns; ++run) {
      // Ours: the page builds the call, then makes it; the call's answer or refusal ends it.
      int built = calls["built"];
      (*shell)->evaluate_script("bench", std::string("var args = ") + c.arguments + "; var cmd = " +
                                             c.command + "; ipc.invoke(\"built\");");
      longest_turn_until([&] { return calls["built"] > built; });
      int answered = calls["answered"];
      (*shell)->evaluate_script("bench",
                                "ipc.invoke(cmd, args).finally(() => ipc.invoke(\"answered\")); "
                                "args = undefined; cmd = undefined;");
      ours.push_back(longest_turn_until([&] { return calls["answered"] > answered; }));

      // The same text posted to the bare handler: built first, then posted alone.
      int seen = bare.received();
      bare.run(
          std::string("var args = ") + c.arguments + "; var cmd = " + c.command +
          "; var text = (args instanceof Uint8Array ? \"A\".repeat(4 * Math.ceil(args.length / 3))"
          " : JSON.stringify(args)) + JSON.stringify(cmd);"
          " args = undefined; cmd = undefined; "
          "window.webkit.messageHandlers.bare.postMessage('built');");
      longest_turn_until([&] { return bare.received() > seen; });
      seen = bare.received();
      bare.run("window.webkit.messageHandlers.bare.postMessage(text); text = undefined;");
      floor.push_back(longest_turn_until([&] { return bare.received() > seen; }));
    }
    double o = median(ours);
    double f = median(floor);
    std::printf("%-26s %12.1f %22.1f %7.2fx\n", c.name, o, f, o / f);
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0)
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
