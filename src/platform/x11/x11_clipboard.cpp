#include "platform/x11/x11_clipboard.h"

// Xlib defines Status as a macro, so below our status type is spelled Result<Ok>.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/thread.h"
#include "log/modules.h"
#include "platform/command_queue.h"
#include "platform/x11/x11_connection.h"

namespace dravik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Pieces of an INCR transfer; a text up to the direct limit goes in one property.
constexpr std::size_t kIncrChunk = 64 * 1024;
constexpr std::size_t kDirectLimit = 256 * 1024;
// A requestor that stops taking pieces for this long has gone away.
constexpr std::chrono::seconds kIncrStall{10};
// PRIMARY taken for a Shift+Insert paste is given back once the paste read it (under a relaying
// compositor: when this time is up), or after this long when nothing asked for it: what stays
// selected is then the person's, not Dravik's.
constexpr std::chrono::seconds kPrimaryForPaste{2};

struct XFreeDeleter {
  void operator()(unsigned char* data) const { XFree(data); }
};

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // for format 32 the items as longs, as Xlib gives them
  unsigned long items = 0;
};

// Reads a whole property (and deletes it when asked).
std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove) {
  Property out;
  long offset = 0;
  while (true) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, property, offset, 1 << 20, False, AnyPropertyType,
                           &type, &format, &items, &after, &raw) != 0) {
      return std::nullopt;
    }
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (type == None) return std::nullopt;
    out.type = type;
    out.format = format;
    std::size_t item_size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.bytes.append(reinterpret_cast<const char*>(raw), items * item_size);
    out.items += items;
    if (after == 0) break;
    // Offsets count 32-bit units of the property's own data.
    offset += static_cast<long>(items * static_cast<unsigned long>(format) / 32);
  }
  if (remove) XDeleteProperty(display, window, property);
  return out;
}

struct SetText {
  std::string text;
  TextSelections selections = TextSelections::Clipboard;
  std::promise<Result<Ok>> done;
};

struct ReadPrimary {
  Clock::time_point deadline;
  std::promise<Result<std::string>> done;
};

struct HandToManager {
  Clock::time_point deadline;
  std::promise<Result<Ok>> done;
};

struct Stop {};

using Command = std::variant<SetText, ReadPrimary, HandToManager, Stop>;

// One INCR transfer to a requestor: the next piece goes when it deletes the property.
struct Outgoing {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  bool end_sent = false;  // the empty piece that ends the transfer
  Clock::time_point last_activity;
};

// A PRIMARY read in progress.
struct Incoming {
  ReadPrimary request;
  Atom target = None;
  bool incremental = false;
  std::string data;
};

struct PendingHandOver {
  HandToManager request;
};

}  // namespace

struct X11Clipboard::Impl {
  DisplayHandle display;
  Window window = None;
  std::thread thread;

  CommandQueue<Command> commands;

  // Owned by the thread from here on.
  struct Atoms {
    Atom clipboard, targets, timestamp, multiple, utf8, text, text_plain_utf8, text_plain, incr,
        atom_pair, manager, save_targets, selection_property, time_property, save_property;
  } atoms{};
  // What each selection Dravik owns serves, and since when (the ICCCM TIMESTAMP).
  struct Owned {
    std::shared_ptr<const std::string> text;
    Time since = CurrentTime;
    bool owning = false;
    // Held only for one paste, and at the latest until then.
    std::optional<Clock::time_point> give_back_by;
  };
  Owned clipboard;
  Owned primary;
  std::vector<Outgoing> outgoing;
  std::optional<Incoming> incoming;
  std::deque<ReadPrimary> waiting_reads;  // reads asked for while one runs
  std::optional<PendingHandOver> hand_over;
  SelectionRelay relay = SelectionRelay::Absent;
  std::size_t direct_limit = kDirectLimit;
  bool stopping = false;

  void run();
  void take_commands();
  void handle(SetText& command);
  void handle(ReadPrimary& command);
  void handle(HandToManager& command);
  void start_next_read();
  void on_event(XEvent& event);
  void on_selection_request(const XSelectionRequestEvent& request);
  void on_selection_notify(const XSelectionEvent& notify);
  void on_property(const XPropertyEvent& event);
  Result<Ok> take(Atom selection, Owned& owned, std::shared_ptr<const std::string> text, Time now);
  bool convert(const Owned& owned, Window requestor, Atom target, Atom property);
  bool is_text_target(Atom target) const;
  void give_back_primary();
  void write_text(const std::shared_ptr<const std::string>& text, Window requestor, Atom property,
                  Atom type);
  void send_next_piece(Outgoing& transfer);
  void finish_read(Result<std::string> result);
  void expire(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  Time server_time();
};

Time X11Clipboard::Impl::server_time() {
  // A zero-length append changes nothing but earns a PropertyNotify carrying the server's time,
  // which ICCCM asks selection owners to use instead of CurrentTime.
  Display* d = display.get();
  XChangeProperty(d, window, atoms.time_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  auto is_ours = [](Display*, XEvent* e, XPointer arg) -> int {
    auto* self = reinterpret_cast<Impl*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == self->window &&
           e->xproperty.atom == self->atoms.time_property;
  };
  XIfEvent(d, &event, is_ours, reinterpret_cast<XPointer>(this));
  return event.xproperty.time;
}

void X11Clipboard::Impl::take_commands() {
  for (Command& command : commands.take()) {
    std::visit(
        [&](auto& c) {
          using Kind = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<Kind, Stop>) {
            stopping = true;
          } else {
            handle(c);
          }
        },
        command);
  }
}

Result<Ok> X11Clipboard::Impl::take(Atom selection, Owned& owned,
                                    std::shared_ptr<const std::string> text, Time now) {
  Display* d = display.get();
  // Held only if no other program took it meanwhile: its SelectionClear may still be queued.
  const bool held = owned.owning && XGetSelectionOwner(d, selection) == window;
  XSetSelectionOwner(d, selection, window, now);
  if (XGetSelectionOwner(d, selection) != window) {
    owned.owning = false;
    return make_error(selection == XA_PRIMARY ? "Another program keeps the selection"
                                              : "Another program keeps the clipboard");
  }
  owned.text = std::move(text);
  // Held without a break, the selection has been ours since the first time: a paste whose key
  // press came between two texts asks us, not a former owner, and gets the newest text.
  if (!held) owned.since = now;
  owned.owning = true;
  return Ok{};
}

void X11Clipboard::Impl::handle(SetText& command) {
  Time now = server_time();
  auto text = std::make_shared<const std::string>(std::move(command.text));
  Result<Ok> taken = take(atoms.clipboard, clipboard, text, now);
  if (taken.ok() && command.selections == TextSelections::ClipboardAndPrimary) {
    taken = take(XA_PRIMARY, primary, text, now);
    if (taken.ok()) primary.give_back_by = Clock::now() + kPrimaryForPaste;
  }
  command.done.set_value(std::move(taken));
}

void X11Clipboard::Impl::handle(ReadPrimary& command) {
  waiting_reads.push_back(std::move(command));
  if (!incoming) start_next_read();
}

void X11Clipboard::Impl::start_next_read() {
  Display* d = display.get();
  while (!incoming && !waiting_reads.empty()) {
    ReadPrimary request = std::move(waiting_reads.front());
    waiting_reads.pop_front();
    if (primary.owning && primary.text) {
      request.done.set_value(*primary.text);
      continue;
    }
    if (XGetSelectionOwner(d, XA_PRIMARY) == None) {
      request.done.set_value(std::string());
      continue;
    }
    XDeleteProperty(d, window, atoms.selection_property);
    XConvertSelection(d, XA_PRIMARY, atoms.utf8, atoms.selection_property, window, server_time());
    incoming = Incoming{std::move(request), atoms.utf8, false, {}};
  }
}

void X11Clipboard::Impl::handle(HandToManager& command) {
  Display* d = display.get();
  if (!clipboard.owning || hand_over || XGetSelectionOwner(d, atoms.manager) == None) {
    command.done.set_value(Ok{});
    return;
  }
  XConvertSelection(d, atoms.manager, atoms.save_targets, atoms.save_property, window,
                    server_time());
  hand_over = PendingHandOver{std::move(command)};
}

void X11Clipboard::Impl::finish_read(Result<std::string> result) {
  incoming->request.done.set_value(std::move(result));
  incoming.reset();
  start_next_read();
}

void X11Clipboard::Impl::on_event(XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      on_selection_request(event.xselectionrequest);
      break;
    case SelectionClear: {
      // Another program took the selection: what Dravik put there is gone for good, unless
      // Dravik has taken it back since.
      const Atom selection = event.xselectionclear.selection;
      if (XGetSelectionOwner(display.get(), selection) == window) break;
      if (selection == atoms.clipboard) clipboard = Owned{};
      if (selection == XA_PRIMARY) primary = Owned{};
      break;
    }
    case SelectionNotify:
      on_selection_notify(event.xselection);
      break;
    case PropertyNotify:
      on_property(event.xproperty);
      break;
    default:
      break;
  }
}

bool X11Clipboard::Impl::is_text_target(Atom target) const {
  return target == atoms.utf8 || target == atoms.text_plain_utf8 || target == atoms.text_plain ||
         target == atoms.text;
}

void X11Clipboard::Impl::give_back_primary() {
  Display* d = display.get();
  if (XGetSelectionOwner(d, XA_PRIMARY) == window)
    XSetSelectionOwner(d, XA_PRIMARY, None, CurrentTime);
  primary = Owned{};
}

bool X11Clipboard::Impl::convert(const Owned& owned, Window requestor, Atom target, Atom property) {
  Display* d = display.get();
  if (target == atoms.targets) {
    const Atom list[] = {atoms.targets, atoms.timestamp,       atoms.multiple,   atoms.save_targets,
                         atoms.utf8,    atoms.text_plain_utf8, atoms.text_plain, atoms.text};
    XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list), std::size(list));
    return true;
  }
  if (target == atoms.timestamp) {
    long stamp = static_cast<long>(owned.since);
    XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    return true;
  }
  if (target == atoms.save_targets) {
    // A manager's request to keep everything: the answer is an empty NULL property.
    XChangeProperty(d, requestor, property, XInternAtom(d, "NULL", False), 32, PropModeReplace,
                    nullptr, 0);
    return true;
  }
  if (is_text_target(target)) {
    write_text(owned.text, requestor, property, target == atoms.text ? atoms.utf8 : target);
    return true;
  }
  return false;
}

void X11Clipboard::Impl::write_text(const std::shared_ptr<const std::string>& text,
                                    Window requestor, Atom property, Atom type) {
  Display* d = display.get();
  if (text->size() <= direct_limit) {
    XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text->data()),
                    static_cast<int>(text->size()));
    return;
  }
  // Too large for one request: announce the size, then a piece per deletion of the property.
  XSelectInput(d, requestor, PropertyChangeMask);
  long size = static_cast<long>(text->size());
  XChangeProperty(d, requestor, property, atoms.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  std::erase_if(outgoing, [&](const Outgoing& o) {
    return o.requestor == requestor && o.property == property;
  });
  outgoing.push_back(Outgoing{requestor, property, type, text, 0, false, Clock::now()});
}

void X11Clipboard::Impl::send_next_piece(Outgoing& transfer) {
  Display* d = display.get();
  std::size_t left = transfer.data->size() - transfer.offset;
  std::size_t piece = std::min(left, kIncrChunk);
  // The last piece is the empty one, which ends the transfer.
  XChangeProperty(d, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                  static_cast<int>(piece));
  transfer.offset += piece;
  transfer.end_sent = piece == 0;
  transfer.last_activity = Clock::now();
}

void X11Clipboard::Impl::on_selection_request(const XSelectionRequestEvent& request) {
  Display* d = display.get();
  XSelectionEvent notify{};
  notify.type = SelectionNotify;
  notify.display = d;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.time = request.time;
  // Obsolete clients name no property: the target's name serves.
  Atom property = request.property != None ? request.property : request.target;
  notify.property = None;

  const Owned* owned = request.selection == atoms.clipboard ? &clipboard
                       : request.selection == XA_PRIMARY    ? &primary
                                                            : nullptr;
  bool ours = owned != nullptr && owned->owning && owned->text &&
              (request.time == CurrentTime || request.time >= owned->since);
  if (ours) {
    if (request.target == atoms.multiple) {
      if (auto pairs = read_property(d, request.requestor, property, false);
          pairs && pairs->format == 32 && pairs->items % 2 == 0) {
        std::vector<long> list(pairs->items);
        std::memcpy(list.data(), pairs->bytes.data(), list.size() * sizeof(long));
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
          if (!convert(*owned, request.requestor, static_cast<Atom>(list[i]),
                       static_cast<Atom>(list[i + 1]))) {
            list[i + 1] = None;  // tells the requestor this one failed
          }
        }
        XChangeProperty(d, request.requestor, property, pairs->type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        notify.property = property;
      }
    } else if (convert(*owned, request.requestor, request.target, property)) {
      notify.property = property;
    }
  }
  // The paste has its text (an INCR transfer goes on without the selection). Through a relaying
  // compositor the text is still on its way to the application, which would drop it at the
  // owner's change: there PRIMARY stays lent until its time is up.
  const bool pasted = ours && owned == &primary && primary.give_back_by &&
                      relay == SelectionRelay::Absent && notify.property != None &&
                      is_text_target(request.target);
  XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
  if (pasted) give_back_primary();
  XFlush(d);
  if (!take_x_errors(d).empty()) {
    // The requestor left while we answered; forget any transfer we began for it.
    std::erase_if(outgoing, [&](const Outgoing& o) { return o.requestor == request.requestor; });
  }
}

void X11Clipboard::Impl::on_selection_notify(const XSelectionEvent& notify) {
  Display* d = display.get();
  if (hand_over && notify.selection == atoms.manager) {
    hand_over->request.done.set_value(
        notify.property != None ? Result<Ok>(Ok{})
                                : Result<Ok>(make_error("The clipboard manager refused the text")));
    hand_over.reset();
    return;
  }
  if (!incoming || notify.selection != XA_PRIMARY) return;
  if (notify.property == None) {
    // No UTF-8 form: try the Latin-1 one once, else there is no text to read.
    if (incoming->target == atoms.utf8) {
      incoming->target = XA_STRING;
      XConvertSelection(d, XA_PRIMARY, XA_STRING, atoms.selection_property, window, notify.time);
      return;
    }
    finish_read(std::string());
    return;
  }
  auto value = read_property(d, window, atoms.selection_property, true);
  if (!value) {
    finish_read(std::string());
    return;
  }
  if (value->type == atoms.incr) {
    // The deletion above asked for the first piece.
    incoming->incremental = true;
    return;
  }
  if (value->type == XA_STRING) {
    std::string utf8;
    for (unsigned char c : value->bytes) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    finish_read(std::move(utf8));
    return;
  }
  finish_read(std::move(value->bytes));
}

void X11Clipboard::Impl::on_property(const XPropertyEvent& event) {
  Display* d = display.get();
  if (event.state == PropertyNewValue && incoming && incoming->incremental &&
      event.window == window && event.atom == atoms.selection_property) {
    auto piece = read_property(d, window, atoms.selection_property, true);
    if (!piece || piece->bytes.empty()) {
      finish_read(std::move(incoming->data));
      return;
    }
    incoming->data += piece->bytes;
    return;
  }
  if (event.state != PropertyDelete) return;
  for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
    if (it->requestor != event.window || it->property != event.atom) continue;
    if (it->end_sent) {
      // The empty piece was taken: the transfer is over.
      Window requestor = it->requestor;
      outgoing.erase(it);
      bool more = std::any_of(outgoing.begin(), outgoing.end(),
                              [&](const Outgoing& o) { return o.requestor == requestor; });
      if (!more) XSelectInput(d, requestor, NoEventMask);
    } else {
      send_next_piece(*it);
    }
    XFlush(d);
    if (!take_x_errors(d).empty())
      std::erase_if(outgoing, [&](const Outgoing& o) { return o.requestor == event.window; });
    return;
  }
}

std::optional<Clock::time_point> X11Clipboard::Impl::next_deadline() const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (incoming) consider(incoming->request.deadline);
  if (hand_over) consider(hand_over->request.deadline);
  if (primary.give_back_by) consider(*primary.give_back_by);
  for (const Outgoing& o : outgoing) consider(o.last_activity + kIncrStall);
  return next;
}

void X11Clipboard::Impl::expire(Clock::time_point now) {
  Display* d = display.get();
  if (incoming && now >= incoming->request.deadline) {
    platform_log().warn("The selection's owner did not answer in time");
    finish_read(make_error("The application holding the selection did not answer in time"));
  }
  if (hand_over && now >= hand_over->request.deadline) {
    hand_over->request.done.set_value(make_error("The clipboard manager did not answer in time"));
    hand_over.reset();
  }
  if (primary.give_back_by && now >= *primary.give_back_by) give_back_primary();
  std::erase_if(outgoing, [&](const Outgoing& o) {
    if (now < o.last_activity + kIncrStall) return false;
    platform_log().warn("A clipboard transfer stalled; it is given up");
    XSelectInput(d, o.requestor, NoEventMask);
    return true;
  });
  take_x_errors(d);
}

void X11Clipboard::Impl::run() {
  Display* d = display.get();
  while (true) {
    take_commands();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      on_event(event);
    }
    expire(Clock::now());
    XFlush(d);
    if (stopping) break;

    int timeout_ms = -1;
    if (auto deadline = next_deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {commands.wake_fd(), POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      platform_log().error("Clipboard thread: poll failed");
      break;
    }
  }
  // Whoever still waits gets an answer.
  if (incoming) finish_read(make_error("The clipboard closed"));
  for (ReadPrimary& r : waiting_reads) r.done.set_value(make_error("The clipboard closed"));
  waiting_reads.clear();
  if (hand_over) hand_over->request.done.set_value(make_error("The clipboard closed"));
  for (Command& command : commands.take()) {
    std::visit(
        [](auto& c) {
          using Kind = std::decay_t<decltype(c)>;
          if constexpr (!std::is_same_v<Kind, Stop>)
            c.done.set_value(make_error("The clipboard closed"));
        },
        command);
  }
}

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const std::string& display_name,
                                                         SelectionRelay relay) {
  auto connected = connect_x_display(display_name);
  if (!connected) return Error{connected.error()};
  auto impl = std::make_unique<Impl>();
  impl->display = std::move(*connected);
  impl->relay = relay;
  Display* d = impl->display.get();
  if (!impl->commands.ready()) return make_error("Cannot create the clipboard's wake-up channel");

  auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  impl->atoms = {atom("CLIPBOARD"),
                 atom("TARGETS"),
                 atom("TIMESTAMP"),
                 atom("MULTIPLE"),
                 atom("UTF8_STRING"),
                 atom("TEXT"),
                 atom("text/plain;charset=utf-8"),
                 atom("text/plain"),
                 atom("INCR"),
                 atom("ATOM_PAIR"),
                 atom("CLIPBOARD_MANAGER"),
                 atom("SAVE_TARGETS"),
                 atom("DRAVIK_SELECTION"),
                 atom("DRAVIK_TIME"),
                 atom("DRAVIK_SAVED")};
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  impl->window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent,
                               InputOnly, CopyFromParent, CWEventMask, &attributes);
  // One request carries at most this many bytes of property data, with room for its header.
  long max_units = XExtendedMaxRequestSize(d);
  if (max_units == 0) max_units = XMaxRequestSize(d);
  impl->direct_limit =
      std::min<std::size_t>(kDirectLimit, static_cast<std::size_t>(max_units) * 4 - 1024);
  XSync(d, False);
  if (!take_x_errors(d).empty()) return make_error("Cannot create the clipboard's window");

  Impl* raw = impl.get();
  Result<std::thread> thread = launch_thread([raw] { raw->run(); });
  if (!thread) return make_error("Cannot start the clipboard's thread: " + thread.error());
  impl->thread = std::move(*thread);
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() {
  impl_->commands.post(Stop{});
  impl_->thread.join();
  XDestroyWindow(impl_->display.get(), impl_->window);
  XSync(impl_->display.get(), False);
}

Result<Ok> X11Clipboard::set_text(std::string text, TextSelections selections) {
  constexpr std::chrono::seconds timeout{2};
  SetText command{std::move(text), selections, {}};
  auto done = command.done.get_future();
  impl_->commands.post(std::move(command));
  if (done.wait_for(timeout) != std::future_status::ready) {
    return make_error("The X server did not confirm the clipboard in time");
  }
  return done.get();
}

Result<std::string> X11Clipboard::read_selected(std::chrono::milliseconds timeout) {
  ReadPrimary command{Clock::now() + timeout, {}};
  auto done = command.done.get_future();
  impl_->commands.post(std::move(command));
  // The thread answers at the deadline at the latest; the margin covers a busy thread.
  if (done.wait_for(timeout + std::chrono::seconds(2)) != std::future_status::ready) {
    return make_error("The clipboard thread did not answer");
  }
  return done.get();
}

Result<Ok> X11Clipboard::hand_to_manager(std::chrono::milliseconds timeout) {
  HandToManager command{Clock::now() + timeout, {}};
  auto done = command.done.get_future();
  impl_->commands.post(std::move(command));
  if (done.wait_for(timeout + std::chrono::seconds(2)) != std::future_status::ready) {
    return make_error("The clipboard thread did not answer");
  }
  return done.get();
}

}  // namespace dravik::platform
