/*
 * Runs two kinds of X11 peer for tests, each with its own thread and display connection: a window
 * that takes the focus and logs keys and pastes, and an owner of CLIPBOARD_MANAGER that saves the
 * clipboard text. The shared loop calls setup once and then hands each event to on_event, which
 * starts selection reads and feeds them until they are complete. Between start and stop only that
 * thread makes Xlib calls. Tests see its results through fields changed in record, which also
 * wakes their waits.
 */
#include "support/focused_x_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace dravik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The loop shared by both peers: one thread, one connection, events handed to `on_event`.
class XPeer {
 public:
  XPeer() : display_(XOpenDisplay(nullptr)) {}
  // Stopping here is a fallback for the base alone: the loop calls virtual methods and uses fields
  // of the derived part, which is already gone by now, so the owners call stop() before they
  // destroy the Impl.
  virtual ~XPeer() {
    stop();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Kept out of the constructor because the new thread calls setup and on_event at once, which
  // need the derived object complete and its options set.
  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  // May be called twice, or without a start: joinable() is false in both cases. The loop notices
  // the flag after its current poll, within about 20 ms.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // `condition` is evaluated with the mutex held, so it may read the recorded fields directly but
  // must not lock. The result is false when the time runs out first.
  template <class F>
  bool wait(std::chrono::milliseconds timeout, F condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, condition);
  }

 protected:
  virtual void setup() = 0;
  virtual void on_event(XEvent& event) = 0;

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // Changes a field that tests read. Fields used by the loop's thread alone, such as the read
  // under way, need no lock.
  template <class F>
  void record(F change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  // Reads a selection into `property` of `window`, INCR included; the caller forwards the
  // SelectionNotify and PropertyNotify events here and gets the text when it is complete.
  struct Read {
    Window window = None;
    Atom property = None;
    bool incremental = false;
    std::string data;
  };

  // Gives nullopt when the property is missing, and an empty string when it exists without data;
  // the end of an INCR transfer is such an empty property.
  std::optional<std::string> take_property(Window window, Atom property, Atom* type_out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* raw = nullptr;
    std::string out;
    long offset = 0;
    do {
      // Lengths and offsets are in 32-bit units, so one request covers up to 16 MiB. A full one in
      // format 8 returns 16777216 items and moves the offset by 16777216 * 8 / 32 = 4194304, which
      // is 1 << 22.
      if (XGetWindowProperty(display_, window, property, offset, 1 << 22, False, AnyPropertyType,
                             &type, &format, &items, &after, &raw) != 0) {
        return std::nullopt;
      }
      if (type == None) return std::nullopt;
      // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit Linux, though
      // the offset still counts them as 4.
      out.append(reinterpret_cast<const char*>(raw),
                 items * (format == 32 ? sizeof(long) : format / 8));
      offset += static_cast<long>(items * format / 32);
      XFree(raw);
    } while (after > 0);
    // Deleting also drives an INCR transfer: the owner takes it as the sign to write the next
    // piece.
    XDeleteProperty(display_, window, property);
    *type_out = type;
    return out;
  }

  // Feeds one event to a read; gives the text once the read is complete.
  std::optional<std::string> feed_read(Read& read, const XEvent& event) {
    if (event.type == SelectionNotify && event.xselection.requestor == read.window) {
      // The owner refused or there is none. The read ends with an empty text, so a failed paste
      // still shows up as an entry.
      if (event.xselection.property == None) return std::string();
      Atom type = None;
      auto value = take_property(read.window, read.property, &type);
      if (!value) return std::string();
      // The property held only the announcement of a transfer in pieces. take_property has deleted
      // it by now, which starts the transfer.
      if (type == atom("INCR")) {
        read.incremental = true;
        return std::nullopt;
      }
      return value;
    }
    // Only new values count, since this peer's own deletions cause PropertyNotify events as well.
    // The window must have PropertyChangeMask selected, or the pieces go unnoticed.
    if (event.type == PropertyNotify && read.incremental && event.xproperty.window == read.window &&
        event.xproperty.atom == read.property && event.xproperty.state == PropertyNewValue) {
      Atom type = None;
      auto piece = take_property(read.window, read.property, &type);
      // A piece of length zero marks the end of the transfer.
      if (!piece || piece->empty()) return std::move(read.data);
      read.data += *piece;
    }
    return std::nullopt;
  }

  // Answers a request for the text this peer owns (small texts only).
  void serve(const XSelectionRequestEvent& request, const std::string& text) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    // None tells the requester that the target is refused; it stays so for targets other than the
    // two below.
    notify.property = None;
    // Old clients may leave the property out; by the ICCCM convention the target's name then
    // serves as the property.
    Atom property = request.property != None ? request.property : request.target;
    if (request.target == atom("TARGETS")) {
      Atom list[] = {atom("TARGETS"), atom("UTF8_STRING")};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), 2);
      notify.property = property;
    } else if (request.target == atom("UTF8_STRING")) {
      XChangeProperty(display_, request.requestor, property, atom("UTF8_STRING"), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
      notify.property = property;
    }
    // Sent for refusals too, so that the requester is not left waiting.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
  }

  std::condition_variable changed_;

 public:
  Display* display_;
  std::mutex mutex_;

 private:
  void loop() {
    setup();
    XFlush(display_);
    while (!stopping_) {
      // Emptied before the poll, because Xlib may already have read events into its own queue,
      // where poll on the socket cannot see them.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        on_event(event);
      }
      // Sends out what on_event has queued before the thread sleeps.
      XFlush(display_);
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 20);  // short, so that stop() is noticed
    }
  }

  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct FocusedXClient::Impl : XPeer {
  FocusedXClientOptions options;
  Window window = None;
  bool mapped = false, focused = false, owns_primary = false, dead = false;
  std::vector<std::string> pastes;
  std::vector<std::string> keys;
  std::optional<Read> read;

  void setup() override {
    XSetWindowAttributes attributes{};
    // Property changes are needed for pastes that come in pieces, and structure events for the
    // MapNotify that sets off the focusing.
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask | PropertyChangeMask;
    window = XCreateWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 200, 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
    XStoreName(display_, window, "focused-x-client");
    XMapWindow(display_, window);
  }

  void on_event(XEvent& event) override {
    // The window no longer exists, and requests naming it would raise X errors, which by default
    // end the process.
    if (dead) return;
    switch (event.type) {
      case MapNotify:
        // No window manager here: the client takes the focus itself, and the pointer goes
        // along so that focus-follows-mouse keeps it.
        XWarpPointer(display_, None, window, 0, 0, 0, 0, 10, 10);
        // Done on MapNotify and not in setup, since the server rejects a focus window that is not
        // viewable.
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        record([&] { mapped = true; });
        if (!options.selected_text.empty()) {
          XSetSelectionOwner(display_, XA_PRIMARY, window, CurrentTime);
          // The server may ignore the claim, so ownership is read back before ready() can rely on
          // it.
          bool owner = XGetSelectionOwner(display_, XA_PRIMARY) == window;
          record([&] { owns_primary = owner; });
        }
        break;
      case FocusIn:
        record([&] { focused = true; });
        break;
      case KeyPress: {
        // Index 0 is the key's unshifted symbol, so the log does not depend on Shift: Ctrl+V gives
        // "ctrl+v", and Shift+Insert gives just "Insert". Presses of the modifiers themselves are
        // logged as well.
        KeySym sym = XLookupKeysym(&event.xkey, 0);
        const char* name = XKeysymToString(sym);
        bool control = (event.xkey.state & ControlMask) != 0;
        std::string text = std::string(control ? "ctrl+" : "") + (name ? name : "?");
        record([&] { keys.push_back(text); });
        // Ctrl+V pastes the clipboard; Shift+Insert the selection, as xterm does.
        const bool shift = (event.xkey.state & ShiftMask) != 0;
        if ((control && sym == XK_v) || (shift && sym == XK_Insert)) {
          Atom property = atom("PASTE_TARGET");
          // Set before the request, so that the answer, which comes later as a SelectionNotify,
          // finds a read to feed. A new paste replaces one still under way.
          read = Read{window, property, false, {}};
          XConvertSelection(display_, sym == XK_v ? atom("CLIPBOARD") : XA_PRIMARY,
                            atom("UTF8_STRING"), property, window, event.xkey.time);
        }
        if (control && sym == XK_c && options.dies_on_ctrl_c) {
          XDestroyWindow(display_, window);
          record([&] { dead = true; });
        }
        break;
      }
      case SelectionRequest:
        // Without an answer the requester gets no SelectionNotify at all, as from a program that
        // hangs.
        if (options.answers_selection_requests)
          serve(event.xselectionrequest, options.selected_text);
        break;
      case SelectionNotify:
      case PropertyNotify:
        if (read) {
          if (auto text = feed_read(*read, event)) {
            // `text` is already separate from the read, so resetting it is fine here; later
            // property events are then ignored.
            read.reset();
            record([&] { pastes.push_back(std::move(*text)); });
          }
        }
        break;
      default:
        break;
    }
  }
};

FocusedXClient::FocusedXClient(FocusedXClientOptions options) : impl_(std::make_unique<Impl>()) {
  // Set before the thread starts, which reads the options without a lock.
  impl_->options = std::move(options);
  if (impl_->display_ != nullptr) impl_->start();
}

FocusedXClient::~FocusedXClient() { impl_->stop(); }

bool FocusedXClient::ready() {
  if (impl_->display_ == nullptr) return false;
  // Waits for the focus as well as the mapping, since keys sent earlier would go elsewhere.
  // Ownership of the selection counts only when there is a text to offer.
  return impl_->wait(std::chrono::seconds(10), [&] {
    return impl_->mapped && impl_->focused &&
           (impl_->options.selected_text.empty() || impl_->owns_primary);
  });
}

std::vector<std::string> FocusedXClient::wait_for_pastes(std::size_t count,
                                                         std::chrono::milliseconds timeout) {
  // The outcome is not checked: after a timeout the caller gets the pastes so far, which may be
  // fewer than `count`.
  impl_->wait(timeout, [&] { return impl_->pastes.size() >= count; });
  return pastes();
}

std::vector<std::string> FocusedXClient::pastes() {
  std::lock_guard lock(impl_->mutex_);
  return impl_->pastes;
}

std::vector<std::string> FocusedXClient::key_presses() {
  std::lock_guard lock(impl_->mutex_);
  return impl_->keys;
}

bool FocusedXClient::alive() {
  std::lock_guard lock(impl_->mutex_);
  return !impl_->dead;
}

// Takes over the clipboard of a program that is about to quit: on SAVE_TARGETS it reads the
// CLIPBOARD text, becomes its owner and only then answers the request. From then on it serves the
// saved text itself.
struct FakeClipboardManager::Impl : XPeer {
  Window window = None;
  bool owns_manager = false;
  std::optional<std::string> saved;
  std::optional<Read> read;
  std::optional<XSelectionRequestEvent> save_request;

  void setup() override {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // Never mapped: the window exists only to own selections and to receive the property with the
    // text.
    window = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent,
                           InputOnly, CopyFromParent, CWEventMask, &attributes);
    XSetSelectionOwner(display_, atom("CLIPBOARD_MANAGER"), window, CurrentTime);
    bool owner = XGetSelectionOwner(display_, atom("CLIPBOARD_MANAGER")) == window;
    record([&] { owns_manager = owner; });
  }

  void on_event(XEvent& event) override {
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      if (request.selection == atom("CLIPBOARD_MANAGER") &&
          request.target == atom("SAVE_TARGETS")) {
        // Kept because the answer can go out only after the text has come in, several events
        // later.
        save_request = request;
        read = Read{window, atom("SAVED_TEXT"), false, {}};
        XConvertSelection(display_, atom("CLIPBOARD"), atom("UTF8_STRING"), read->property, window,
                          request.time);
        return;
      }
      // Before the first save this serves an empty text.
      serve(request, saved.value_or(""));
      return;
    }
    if (read) {
      if (auto text = feed_read(*read, event)) {
        read.reset();
        // Claimed before the answer below, so that the text already has its new owner when the
        // requester learns it may quit.
        XSetSelectionOwner(display_, atom("CLIPBOARD"), window, CurrentTime);
        XSelectionEvent notify{};
        notify.type = SelectionNotify;
        notify.requestor = save_request->requestor;
        notify.selection = save_request->selection;
        notify.target = save_request->target;
        // Gives back the requester's own property, which marks the save as done; None would mean a
        // refusal.
        notify.property = save_request->property;
        notify.time = save_request->time;
        XSendEvent(display_, notify.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&notify));
        // Recorded last, so that a test woken by it finds the ownership and the answer already
        // requested.
        record([&] { saved = std::move(*text); });
      }
    }
  }
};

FakeClipboardManager::FakeClipboardManager() : impl_(std::make_unique<Impl>()) {
  if (impl_->display_ != nullptr) impl_->start();
}

FakeClipboardManager::~FakeClipboardManager() { impl_->stop(); }

bool FakeClipboardManager::ready() {
  if (impl_->display_ == nullptr) return false;
  return impl_->wait(std::chrono::seconds(10), [&] { return impl_->owns_manager; });
}

std::string FakeClipboardManager::wait_for_saved(std::chrono::milliseconds timeout) {
  impl_->wait(timeout, [&] { return impl_->saved.has_value(); });
  std::lock_guard lock(impl_->mutex_);
  // A timeout and a saved empty text both give "".
  return impl_->saved.value_or("");
}

}  // namespace dravik::testing
