// The paste into a native GTK3 entry on a headless Wayland desktop, 50 times: ours (the text
// output's paste: the clipboard through data-control, the keys chosen for the focused window and
// the desktop's key route) beside a bare client of our own that only sends Ctrl+V through the same
// route while the clipboard already holds the text. Timed from the call until the entry shows the
// text. One desktop per run, since the process keeps the paste route it opened first:
//   bench_paste_wayland sway   the virtual-keyboard protocol
//   bench_paste_wayland kwin   the RemoteDesktop portal

#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversation/text_output.h"
#include "percentiles.h"
#include "support/headless_desktop.h"
#include "support/process.h"
#include "support/sway_session.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/wait.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// It must stay above zero, because the callers take an empty sample list from Entry::measure as a
// failed series. The baselines also rely on it: the last timed text of ours is the one for run
// kRuns - 1, here 49.
constexpr int kRuns = 50;

// The number makes each run's text different, so a stale clipboard shows up as a wrong text in the
// entry. The untimed first paste uses -1 and gives "dictated text number -1".
std::string run_text(int run) { return "dictated text number " + std::to_string(run); }

// The baseline on wlroots: one virtual keyboard with a "us" keymap, made once and given the
// 300 ms a new keyboard needs to become the seat's, then Control and V.
class BareVirtualKeyboard {
 public:
  // Each early return happens before keyboard_ is set, so ready() stays false when there is no
  // display, no seat or no virtual-keyboard manager, or when the keymap could not be written.
  BareVirtualKeyboard() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    wl_registry* registry = wl_display_get_registry(display_);
    // libwayland keeps a pointer to the listener instead of copying it, hence the static storage.
    // The lambdas capture nothing, as they must become plain C callbacks, so the object comes in
    // through the data pointer.
    static const wl_registry_listener listener{
        [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
          auto* self = static_cast<BareVirtualKeyboard*>(data);
          // Only the first seat announced is bound; later ones are passed over.
          if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
          } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
            self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
          }
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    // The globals are announced only while events are dispatched. Without this round trip seat_
    // and manager_ would still be null at the check below.
    wl_display_roundtrip(display_);
    if (seat_ == nullptr || manager_ == nullptr) return;

    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{};
    names.layout = "us";
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The protocol takes modifiers as a bit mask, while xkbcommon gives the index of the modifier
    // within this keymap: an index of 2 would become 1 << 2 = 4.
    control_mask_ = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The size counts the terminating NUL, which belongs to the keymap text that is handed over.
    const std::size_t size = std::strlen(text) + 1;
    // The keymap travels as a file descriptor with a size, not as bytes in the message, so it is
    // put into an anonymous memory file.
    int fd = memfd_create("bench-keymap", MFD_CLOEXEC);
    if (write(fd, text, size) != static_cast<ssize_t>(size)) return;
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    // A virtual keyboard must have a keymap before it sends its first key; the compositor answers
    // a key without one with a protocol error.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    wl_display_roundtrip(display_);
    close(fd);
    std::this_thread::sleep_for(300ms);
  }

  bool ready() const { return keyboard_ != nullptr; }

  // The order is that of a person's hands: Control down, V down, V up, Control up. The mask stays
  // set until the last event, which clears it, so that V counts as Ctrl+V and no modifier remains
  // afterwards. The round trip sends the buffered requests and waits until the compositor has
  // handled them, so it is part of the timed call; it is negative when the connection failed.
  bool paste() {
    key(KEY_LEFTCTRL, true, control_mask_);
    key(KEY_V, true, control_mask_);
    key(KEY_V, false, control_mask_);
    key(KEY_LEFTCTRL, false, 0);
    return wl_display_roundtrip(display_) >= 0;
  }

 private:
  // The code is an evdev one, without the offset of 8 that XKB keycodes carry: KEY_V is 47 here
  // and would be 55 there. The modifier state goes out explicitly after each key, since this
  // protocol leaves it to the client to report it.
  void key(uint32_t code, bool down, uint32_t depressed) {
    // Milliseconds of the steady clock cut to 32 bits, which wrap around after about 49.7 days;
    // only the differences between events carry meaning.
    const auto time = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
    zwp_virtual_keyboard_v1_key(
        keyboard_, time, code,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
  }

  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  uint32_t control_mask_ = 0;
};

// The baseline on KDE Plasma: a RemoteDesktop session with the keyboard alone, opened once on a
// session-bus connection of its own, then four NotifyKeyboardKeysym calls.
class BarePortalKeys {
 public:
  BarePortalKeys() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    // GDBus delivers a signal in the context that was the thread's default at the time of
    // subscribing. With context_ pushed, the Response handlers run when request() iterates it; the
    // push lasts for all three requests and is undone at the end.
    g_main_context_push_thread_default(context_);
    std::optional<GVariant*> created = request("CreateSession", [](const char* token) {
      return g_variant_new_parsed("({'handle_token': <%s>, 'session_handle_token': <'bench'>},)",
                                  token);
    });
    const char* handle = nullptr;
    // The "&s" format lends a pointer into the variant, and session_ takes a copy of the string.
    if (created && g_variant_lookup(*created, "session_handle", "&s", &handle)) session_ = handle;
    // The portal wants these steps in order: the session, its devices, then its start. The &&
    // chain stops at the first one refused, and started_ is set only after all have succeeded.
    if (!session_.empty() &&
        request("SelectDevices",
                [&](const char* token) {
                  return g_variant_new_parsed("(%o, {'handle_token': <%s>, 'types': <uint32 1>})",
                                              session_.c_str(), token);
                }) &&
        request("Start", [&](const char* token) {
          return g_variant_new_parsed("(%o, '', {'handle_token': <%s>})", session_.c_str(), token);
        })) {
      started_ = true;
    }
    g_main_context_pop_thread_default(context_);
  }

  bool ready() const { return started_; }

  bool paste() {
    for (auto [keysym, down] : {std::pair{XKB_KEY_Control_L, 1u},
                                {XKB_KEY_v, 1u},
                                {XKB_KEY_v, 0u},
                                {XKB_KEY_Control_L, 0u}}) {
      // Each call waits for its reply before the next key goes out, so a timed paste holds four
      // D-Bus round trips. In the arguments 1 is a press and 0 a release.
      GVariant* answer = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeysym",
          g_variant_new("(o@a{sv}iu)", session_.c_str(),
                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                        static_cast<gint32>(keysym), down),
          nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (answer == nullptr) return false;
      g_variant_unref(answer);
    }
    return true;
  }

 private:
  // A method answering through a Request object: subscribes to its Response first, then calls
  // and waits; the results of a successful answer.
  std::optional<GVariant*> request(const char* method,
                                   const std::function<GVariant*(const char*)>& parameters) {
    // The counter gives each request a token, and so an object path, of its own: "bench1",
    // "bench2", "bench3".
    const std::string token = "bench" + std::to_string(++requests_);
    // The portal builds the path from the caller's unique name without its colon and with dots as
    // underscores: ":1.42" becomes "1_42", and the first request lives at
    // ".../request/1_42/bench1". Knowing the path beforehand is what allows subscribing before the
    // call, so that a quick Response is not missed.
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    struct Answer {
      bool came = false;
      guint32 code = 2;
      GVariant* results = nullptr;
    } answer;
    guint subscription = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response",
        path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* values,
           gpointer data) {
          // This runs inside the g_main_context_iteration below, on the same thread, so Answer
          // needs no lock.
          auto* a = static_cast<Answer*>(data);
          g_variant_get(values, "(u@a{sv})", &a->code, &a->results);
          a->came = true;
        },
        &answer, nullptr);
    GVariant* handle = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.RemoteDesktop", method, parameters(token.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    const auto deadline = Clock::now() + 30s;
    // A failed call leaves the handle null; the wait is then skipped and the result is empty, as
    // no Response came.
    while (handle != nullptr && !answer.came && Clock::now() < deadline) {
      g_main_context_iteration(context_, TRUE);
    }
    // The handler writes into the local answer, so the subscription has to end before this
    // function returns.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (handle != nullptr) g_variant_unref(handle);
    // Code 0 is the portal's success; other codes mean that the request was cancelled or ended in
    // some other way.
    if (!answer.came || answer.code != 0) return std::nullopt;
    return answer.results;
  }

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = g_main_context_new();
  std::string session_;
  bool started_ = false;
  int requests_ = 0;
};

// The entry as the benches see it: its output, and the text it holds so far.
struct Entry {
  std::function<std::string()> output;
  // All that has been pasted so far, since each paste appends. After the first paste and run 0 it
  // is "dictated text number -1dictated text number 0".
  std::string text;

  // Pastes with `paste` kRuns times, each timed until the entry shows `added` of the run at its
  // end; empty when a paste failed or did not land.
  template <class Paste>
  std::vector<double> measure(const std::function<std::string(int)>& added, Paste paste) {
    std::vector<double> samples;
    for (int run = 0; run < kRuns; ++run) {
      // The expected text grows before the clock starts, so building it is not timed.
      text += added(run);
      auto started = Clock::now();
      if (!paste(run)) return {};
      bool landed = dravik::testing::wait_until(
          [&] { return dravik::testing::EntryWindow::last_text(output()) == text; }, 10s, 1ms);
      auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      if (!landed) {
        std::fprintf(stderr, "run %d: the entry holds \"%s\"\n", run,
                     dravik::testing::EntryWindow::last_text(output()).c_str());
        return {};
      }
      samples.push_back(elapsed);
    }
    return samples;
  }
};

int report(const char* route, const std::vector<double>& ours, const std::vector<double>& bare) {
  dravik::bench::Percentiles o = dravik::bench::percentiles(ours);
  dravik::bench::Percentiles b = dravik::bench::percentiles(bare);
  std::printf("paste into a native GTK3 entry, %s, %d runs each\n", route, kRuns);
  std::printf("%-34s p50 %8.3f ms   p99 %8.3f ms\n", "ours (clipboard, keys)", o.p50_ms, o.p99_ms);
  std::printf("%-34s p50 %8.3f ms   p99 %8.3f ms\n", "bare Ctrl+V", b.p50_ms, b.p99_ms);
  std::printf("ratio ours/bare                    p50 %8.2fx     p99 %8.2fx\n", o.p50_ms / b.p50_ms,
              o.p99_ms / b.p99_ms);
  std::fflush(stdout);
  return 0;
}

// paste_text gives a value that tests true on failure, so the result is turned round here: true
// means that the paste was carried out. Whether the text arrived is checked by the caller.
bool ours_paste(int run) {
  if (!dravik::conversation::paste_text(run_text(run))) return true;
  std::fprintf(stderr, "run %d: our paste failed\n", run);
  return false;
}

int bench_sway() {
  using namespace dravik::testing;
  for (const char* tool : {"sway", "Xwayland"}) {
    if (run_command({"sh", "-c", std::string("command -v ") + tool}).exit_code != 0) {
      std::fprintf(stderr, "%s is missing (Debian packages sway, xwayland)\n", tool);
      return 1;
    }
  }
  SwaySession session;
  if (!session.ready()) {
    std::fprintf(stderr, "sway did not start: %s\n", session.error().c_str());
    return 1;
  }
  const std::filesystem::path out = session.runtime_dir() / "entry.out";
  session.start_client({"env", "GDK_BACKEND=wayland", "/usr/bin/python3",
                        DRAVIK_SOURCE_DIR "/tests/support/wayland/gtk_entry.py"},
                       out);
  // The keys go to whichever window has the focus, so nothing is pasted before the entry has it
  // and has reported itself ready.
  if (!session.wait_for_focus("dravik-test-entry") || !wait_for_line(out, "READY")) {
    std::fprintf(stderr, "the entry did not get the focus\n");
    return 1;
  }
  Entry entry{[&] { return read_file(out); }, {}};
  // Not timed: the first paste makes the keyboard and waits for it to settle.
  entry.text = run_text(-1);
  if (!ours_paste(-1) ||
      !wait_until(
          [&] { return dravik::testing::EntryWindow::last_text(entry.output()) == entry.text; },
          10s)) {
    std::fprintf(stderr, "the first paste did not land\n");
    return 1;
  }
  std::vector<double> ours = entry.measure(run_text, ours_paste);
  if (ours.empty()) return 1;
  // Created only after our series, so neither its keyboard nor its settling time falls into any
  // sample.
  BareVirtualKeyboard bare;
  if (!bare.ready()) {
    std::fprintf(stderr, "the bare client found no virtual keyboard\n");
    return 1;
  }
  // The clipboard still holds our last text.
  std::vector<double> baseline =
      entry.measure([](int) { return run_text(kRuns - 1); }, [&](int) { return bare.paste(); });
  if (baseline.empty()) return 1;
  return report("sway, virtual keyboard", ours, baseline);
}

int bench_kwin() {
  using namespace dravik::testing;
  // Declared first and so destroyed last: the desktop and the entry both work in folders below it.
  TempHome home;
  HeadlessDesktop desktop(Compositor::KWin, home.root() / "desktop");
  if (!desktop.ready()) {
    std::fprintf(stderr, "KWin did not start: %s\n", desktop.failure().c_str());
    return 1;
  }
  EntryWindow window(EntryWindow::Backend::Wayland, home.root() / "entry");
  if (!window.ready() || !desktop.focus(window)) {
    std::fprintf(stderr, "the entry did not get the focus: %s\n", window.output().c_str());
    return 1;
  }
  Entry entry{[&] { return window.output(); }, {}};
  // Not timed: the first paste opens the portal's session.
  entry.text = run_text(-1);
  if (!ours_paste(-1) || window.wait_for_text(entry.text) != entry.text) {
    std::fprintf(stderr, "the first paste did not land: %s\n", desktop.logs().c_str());
    return 1;
  }
  std::vector<double> ours = entry.measure(run_text, ours_paste);
  if (ours.empty()) return 1;
  BarePortalKeys bare;
  if (!bare.ready()) {
    std::fprintf(stderr, "the bare client got no RemoteDesktop session\n");
    return 1;
  }
  // The bare client sends keys only, so each run pastes what our last run left in the clipboard,
  // "dictated text number 49", and the entry is expected to grow by that same text every time.
  std::vector<double> baseline =
      entry.measure([](int) { return run_text(kRuns - 1); }, [&](int) { return bare.paste(); });
  if (baseline.empty()) return 1;
  return report("KWin, RemoteDesktop portal", ours, baseline);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string desktop = argc > 1 ? argv[1] : "";
  // The exit status stays 2 for a missing or unknown desktop name; the benches give 1 for a
  // failure and 0 for a finished run.
  int status = 2;
  if (desktop == "sway") {
    // The home spans the whole sway run, and leaving this block removes it before _Exit, which
    // would skip the destructors.
    dravik::testing::TempHome home;
    status = bench_sway();
  } else if (desktop == "kwin") {
    status = bench_kwin();
  } else {
    std::fprintf(stderr, "usage: %s sway|kwin\n", argv[0]);
  }
  // _Exit does not flush the stdio buffers, so output still waiting there would be lost.
  std::fflush(stdout);
  std::_Exit(status);  // the clipboard's and the portal's threads run on
}
