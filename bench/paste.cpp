// From a transcript to the text received by a focused X client, 50 times: ours (the pipeline's
// start of a transformation without persona: the state update, the hand-over to the main loop,
// the clipboard owner thread and the XTest paste) beside a bare program of our own that owns
// the clipboard and sends Ctrl+V by XTest to the same client. Runs on its own Xvfb display.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "conversation/output_pipeline.h"
#include "conversation/pipeline.h"
#include "percentiles.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/focused_x_client.h"
#include "support/output_world.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 50;

std::string run_text(int run) { return "dictated text number " + std::to_string(run); }

// The baseline: one window owning CLIPBOARD with the text, answering UTF8_STRING requests on a
// thread of its own, and XTest's Ctrl+V.
class BareClipboardPaster {
 public:
  BareClipboardPaster() : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    control_ = XKeysymToKeycode(display_, XK_Control_L);
    v_ = XKeysymToKeycode(display_, XK_v);
    thread_ = std::thread([this] { serve(); });
  }
  ~BareClipboardPaster() {
    stopping_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }

  void paste(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XTestFakeKeyEvent(display_, control_, True, CurrentTime);
    XTestFakeKeyEvent(display_, v_, True, CurrentTime);
    XTestFakeKeyEvent(display_, v_, False, CurrentTime);
    XTestFakeKeyEvent(display_, control_, False, CurrentTime);
    XFlush(display_);
  }

 private:
  void serve() {
    while (!stopping_) {
      {
        std::lock_guard lock(mutex_);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type != SelectionRequest) continue;
          const XSelectionRequestEvent& request = event.xselectionrequest;
          XSelectionEvent notify{};
          notify.type = SelectionNotify;
          notify.requestor = request.requestor;
          notify.selection = request.selection;
          notify.target = request.target;
          notify.time = request.time;
          notify.property = None;
          if (request.target == utf8_) {
            XChangeProperty(display_, request.requestor, request.property, utf8_, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
            notify.property = request.property;
          }
          XSendEvent(display_, request.requestor, False, NoEventMask,
                     reinterpret_cast<XEvent*>(&notify));
          XFlush(display_);
        }
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 5);
    }
  }

  Display* display_;
  Window window_;
  Atom clipboard_, utf8_;
  KeyCode control_, v_;
  std::mutex mutex_;  // the display is shared by the two threads
  std::string text_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

template <class Paste>
std::vector<double> measure(dravik::testing::FocusedXClient& client, std::size_t& pasted,
                            Paste paste) {
  std::vector<double> samples;
  for (int run = 0; run < kRuns; ++run) {
    auto started = Clock::now();
    paste(run_text(run));
    auto received = client.wait_for_pastes(++pasted);
    auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (received.size() != pasted || received.back() != run_text(run)) {
      std::fprintf(stderr, "run %d: the client did not receive the text\n", run);
      std::exit(1);
    }
    samples.push_back(elapsed);
  }
  return samples;
}

}  // namespace

int main() {
  using namespace dravik;
  dravik::testing::TempHome home;
  if (dravik::testing::XvfbServer::shared().display().empty()) {
    std::fprintf(stderr, "Xvfb could not start (Debian package xvfb)\n");
    return 1;
  }
  dravik::testing::MainLoopShell main_loop;
  set_state_app_handle(main_loop);
  start_event_processor(main_loop);
  conversation::install_output_pipeline(main_loop, {"http://127.0.0.1:1/api", 1, home.root()});
  update_state([](AppStateContext& state) {
    state.active_persona.reset();
    state.conversation_model.reset();
  });

  dravik::testing::FocusedXClient client;
  if (!client.ready()) {
    std::fprintf(stderr, "the X client did not get the focus\n");
    return 1;
  }
  std::size_t pasted = 0;
  std::vector<double> ours = measure(client, pasted, [](const std::string& text) {
    conversation::conversation_pipeline().start_transformation(
        {conversation::current_generation(), text, true});
  });
  BareClipboardPaster bare;
  std::vector<double> baseline =
      measure(client, pasted, [&](const std::string& text) { bare.paste(text); });

  dravik::bench::Percentiles o = dravik::bench::percentiles(ours);
  dravik::bench::Percentiles b = dravik::bench::percentiles(baseline);
  std::printf("transcript to text in the focused X client, %d runs each\n", kRuns);
  std::printf("%-34s p50 %8.3f ms   p99 %8.3f ms\n", "ours (pipeline, clipboard, XTest)", o.p50_ms,
              o.p99_ms);
  std::printf("%-34s p50 %8.3f ms   p99 %8.3f ms\n", "bare owner + XTest", b.p50_ms, b.p99_ms);
  std::printf("ratio ours/bare                    p50 %8.2fx     p99 %8.2fx\n", o.p50_ms / b.p50_ms,
              o.p99_ms / b.p99_ms);
  std::fflush(stdout);
  std::_Exit(0);  // the processor's and the clipboard's threads run on
}
