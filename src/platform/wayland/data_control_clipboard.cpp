/*
 * Puts text on the Wayland clipboard, can lend the same text to the primary selection for a paste,
 * and reads the primary selection's text, all through the wlr data-control protocol. open()
 * connects and collects the current selections on the caller's thread, then starts a thread that
 * alone uses the connection until the destructor has stopped and joined it. Public calls post a
 * command and wait on its future; run() takes commands, polls the display and the queue, and
 * dispatches events to the listeners, which update Impl. Since one thread does all this, that
 * state needs no lock.
 */
#include "platform/wayland/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "base/thread.h"
#include "log/modules.h"
#include "platform/command_queue.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace dravik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The primary selection lent to a paste comes back after this long when nothing read it.
constexpr std::chrono::seconds kLentPrimary{2};

// The text types Dravik offers, and those it reads, best first.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};

struct SetClipboardText {
  std::string text;
  TextSelections selections = TextSelections::Clipboard;
  std::promise<Result<Ok>> done;
};

// Answered with the read end of a pipe the selection's owner writes into, or Dravik's own text.
using SelectedAnswer = std::variant<int, std::string>;
struct ReadSelected {
  std::promise<Result<SelectedAnswer>> done;
};

struct StopClipboard {};

using ClipboardCommand = std::variant<SetClipboardText, ReadSelected, StopClipboard>;

// A text Dravik offers on one selection.
struct Offered {
  zwlr_data_control_source_v1* source = nullptr;
  std::shared_ptr<const std::string> text;
  std::optional<Clock::time_point> give_back_by;  // lent to one paste
};

// Writes the whole text into the reader's pipe, off the event thread: a slow reader must not
// stall the clipboard.
void write_out(std::shared_ptr<const std::string> text, int fd) {
  Status started = launch_detached([text = std::move(text), fd] {
    std::size_t done = 0;
    while (done < text->size()) {
      // write may take only a part: after 4096 of 10000 bytes the next call starts at 4096 with
      // 5904 left.
      ssize_t n = write(fd, text->data() + done, text->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  // No thread owns the descriptor then; closing it here gives the reader an end instead of an
  // endless wait.
  if (!started.ok()) close(fd);
}

}  // namespace

struct DataControlClipboard::Impl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  std::uint32_t manager_version = 0;
  zwlr_data_control_device_v1* device = nullptr;
  std::thread thread;

  CommandQueue<ClipboardCommand> commands;

  // Owned by the thread from here on.
  Offered clipboard;
  Offered primary;
  // The offers the compositor announced, with their types; the primary selection's current one.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  zwlr_data_control_offer_v1* selection_offer = nullptr;
  zwlr_data_control_offer_v1* primary_offer = nullptr;
  bool finished = false;
  bool stopping = false;

  // Runs with no thread alive: either it was joined or open() failed before it started. Pointers
  // are null where open() did not get that far, and the display goes last because the other
  // objects live on its connection.
  ~Impl() {
    for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
    for (Offered* offered : {&clipboard, &primary}) {
      if (offered->source != nullptr) zwlr_data_control_source_v1_destroy(offered->source);
    }
    if (device != nullptr) zwlr_data_control_device_v1_destroy(device);
    if (manager != nullptr) zwlr_data_control_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  void run();
  void take_commands();
  Result<Ok> handle(SetClipboardText& command);
  Result<SelectedAnswer> handle(ReadSelected& command);
  zwlr_data_control_source_v1* offer_text();
  void give_back_primary();
  void forget_offer(zwlr_data_control_offer_v1* offer);

  // Listener bodies.
  void on_send(zwlr_data_control_source_v1* source, const char* type, int fd);
  void on_cancelled(zwlr_data_control_source_v1* source);
  void on_selection(zwlr_data_control_offer_v1* offer, bool is_primary);
};

namespace {

void clipboard_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  auto* impl = static_cast<DataControlClipboard::Impl*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && impl->seat == nullptr) {
    impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    // The primary selection needs version 2, so the bound version is kept for the test in
    // handle(). A compositor that offers 1 gets 1, one that offers 3 gets 2.
    impl->manager_version = std::min<std::uint32_t>(version, 2);
    impl->manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, impl->manager_version));
  }
}
void clipboard_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kClipboardRegistry{clipboard_global, clipboard_global_remove};

void source_send(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
  static_cast<DataControlClipboard::Impl*>(data)->on_send(source, type, fd);
}
void source_cancelled(void* data, zwlr_data_control_source_v1* source) {
  static_cast<DataControlClipboard::Impl*>(data)->on_cancelled(source);
}
const zwlr_data_control_source_v1_listener kSourceListener{source_send, source_cancelled};

void offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  auto* impl = static_cast<DataControlClipboard::Impl*>(data);
  impl->offers[offer].emplace_back(type);
}
const zwlr_data_control_offer_v1_listener kOfferListener{offer_type};

void device_data_offer(void* data, zwlr_data_control_device_v1*,
                       zwlr_data_control_offer_v1* offer) {
  auto* impl = static_cast<DataControlClipboard::Impl*>(data);
  // Makes an entry even for an offer that names no type, since forget_offer and ~Impl destroy only
  // offers found in the map. The listener is added at once because the type events follow
  // directly.
  impl->offers[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, impl);
}
void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlClipboard::Impl*>(data)->on_selection(offer, false);
}
void device_finished(void* data, zwlr_data_control_device_v1*) {
  static_cast<DataControlClipboard::Impl*>(data)->finished = true;
}
void device_primary_selection(void* data, zwlr_data_control_device_v1*,
                              zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlClipboard::Impl*>(data)->on_selection(offer, true);
}
// The entries must stand in the order of the protocol's events. The two selection handlers have
// the same signature, so swapping them would compile and mix up the clipboard with the primary
// selection.
const zwlr_data_control_device_v1_listener kDeviceListener{
    device_data_offer, device_selection, device_finished, device_primary_selection};

}  // namespace

void DataControlClipboard::Impl::forget_offer(zwlr_data_control_offer_v1* offer) {
  if (offer == nullptr || offer == selection_offer || offer == primary_offer) return;
  if (offers.erase(offer) > 0) zwlr_data_control_offer_v1_destroy(offer);
}

void DataControlClipboard::Impl::on_selection(zwlr_data_control_offer_v1* offer, bool is_primary) {
  zwlr_data_control_offer_v1*& current = is_primary ? primary_offer : selection_offer;
  zwlr_data_control_offer_v1* old = current;
  // Replaced before the forgetting: forget_offer spares an offer that is still current, so the old
  // one would otherwise stay.
  current = offer;
  forget_offer(old);
}

// The requested type is ignored: all types get the same bytes. A source that matches neither
// selection, such as one replaced a moment ago, has its pipe closed unwritten, so the reader sees
// an empty text instead of waiting.
void DataControlClipboard::Impl::on_send(zwlr_data_control_source_v1* source, const char*, int fd) {
  Offered* offered = source == clipboard.source ? &clipboard
                     : source == primary.source ? &primary
                                                : nullptr;
  if (offered == nullptr || !offered->text) {
    close(fd);
    return;
  }
  // write_out takes its own reference to the text, so giving the primary back below does not cut
  // the writing short.
  write_out(offered->text, fd);
  // The paste has its text.
  if (offered == &primary && primary.give_back_by) give_back_primary();
}

// The reset to a null source is also how handle(SetClipboardText) learns, after its roundtrip,
// that the clipboard was lost at once. The reset clears the loan's deadline too, so run() will not
// wipe the new owner's selection.
void DataControlClipboard::Impl::on_cancelled(zwlr_data_control_source_v1* source) {
  // Another program took the selection: what Dravik put there is gone for good. A source that
  // a newer one of Dravik's replaced is destroyed where it was replaced.
  for (Offered* offered : {&clipboard, &primary}) {
    if (offered->source != source) continue;
    *offered = Offered{};
    zwlr_data_control_source_v1_destroy(source);
  }
}

// Each selection needs a source of its own, as the protocol lets a source be set only once. The
// types must be offered before it is set.
zwlr_data_control_source_v1* DataControlClipboard::Impl::offer_text() {
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source, type);
  return source;
}

// Giving back means clearing: the text that was selected before the loan is not restored. With no
// source the primary is not Dravik's, and clearing it would wipe another program's selection.
void DataControlClipboard::Impl::give_back_primary() {
  if (primary.source != nullptr) {
    zwlr_data_control_device_v1_set_primary_selection(device, nullptr);
    zwlr_data_control_source_v1_destroy(primary.source);
  }
  primary = Offered{};
}

Result<Ok> DataControlClipboard::Impl::handle(SetClipboardText& command) {
  if (finished) return make_error("The seat's clipboard is gone");
  auto text = std::make_shared<const std::string>(std::move(command.text));
  // The old source goes once the new one is the selection: a request in between still gets an
  // answer.
  Offered old_clipboard = clipboard;
  // From here old_clipboard alone names the replaced source. A cancelled event for it during the
  // roundtrip matches neither selection, so it is not destroyed a second time by the loop below.
  clipboard = Offered{offer_text(), text, std::nullopt};
  zwlr_data_control_device_v1_set_selection(device, clipboard.source);
  Offered old_primary;
  const bool lend_primary = command.selections == TextSelections::ClipboardAndPrimary;
  // Without a primary selection Shift+Insert still pastes the clipboard in most applications.
  if (lend_primary && manager_version < 2) {
    platform_log().warn("The compositor lends Dravik no primary selection");
  }
  if (lend_primary && manager_version >= 2) {
    old_primary = primary;
    // A further loan starts the two seconds afresh; a call for the clipboard alone leaves a
    // running loan as it is.
    primary = Offered{offer_text(), text, Clock::now() + kLentPrimary};
    zwlr_data_control_device_v1_set_primary_selection(device, primary.source);
  }
  // Listeners run inside this call, so clipboard and primary can change under it; what is checked
  // afterwards is the state the compositor has confirmed.
  if (wl_display_roundtrip(display) < 0) return make_error("The Wayland display went away");
  for (Offered* old : {&old_clipboard, &old_primary}) {
    if (old->source != nullptr) zwlr_data_control_source_v1_destroy(old->source);
  }
  // Taken at once by another program (or the seat is gone): the text is not there.
  if (clipboard.source == nullptr) return make_error("Another program keeps the clipboard");
  return Ok{};
}

Result<SelectedAnswer> DataControlClipboard::Impl::handle(ReadSelected&) {
  // Dravik's own text is answered from memory. A receive through the compositor would end in
  // on_send, which takes the first read as the paste and gives the primary back.
  if (primary.source != nullptr && primary.text) return SelectedAnswer{*primary.text};
  if (primary_offer == nullptr) return SelectedAnswer{std::string()};
  const std::vector<std::string>& types = offers[primary_offer];
  const char* chosen = nullptr;
  // The order of kTextTypes decides, not the owner's: from STRING and text/plain the choice is
  // text/plain.
  for (const char* type : kTextTypes) {
    if (std::ranges::find(types, type) != types.end()) {
      chosen = type;
      break;
    }
  }
  if (chosen == nullptr) return SelectedAnswer{std::string()};
  int ends[2];
  // Close-on-exec keeps child processes from inheriting the write end; a copy left open there
  // would hide the end of the text from the reader.
  if (pipe2(ends, O_CLOEXEC) != 0) return make_error("Cannot make a pipe for the selection");
  zwlr_data_control_offer_v1_receive(primary_offer, chosen, ends[1]);
  wl_display_flush(display);
  // The request carries its own copy of the descriptor. While this one stayed open, the reader
  // would never see the end.
  close(ends[1]);
  return SelectedAnswer{ends[0]};
}

void DataControlClipboard::Impl::take_commands() {
  for (ClipboardCommand& command : commands.take()) {
    std::visit(
        [&](auto& c) {
          using Kind = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<Kind, StopClipboard>) {
            stopping = true;
          } else {
            c.done.set_value(handle(c));
          }
        },
        command);
  }
}

void DataControlClipboard::Impl::run() {
  while (!stopping) {
    take_commands();
    if (stopping) break;
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    // Requests only queue up until flushed; without this they would sit in the buffer while poll
    // sleeps.
    wl_display_flush(display);
    int timeout_ms = -1;
    if (primary.give_back_by) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*primary.give_back_by - Clock::now());
      // Rounded up so that 0.4 ms left waits 1 ms instead of spinning at 0, and held at 0 or more
      // because a negative timeout means no limit.
      timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {commands.wake_fd(), POLLIN, 0}};
    int polled = poll(fds, 2, timeout_ms);
    // Each successful prepare_read must be matched by a read or a cancel, so a wake by a command
    // or the timeout cancels.
    if (polled > 0 && (fds[0].revents & POLLIN)) {
      wl_display_read_events(display);
    } else {
      wl_display_cancel_read(display);
    }
    if (polled < 0 && errno != EINTR) {
      platform_log().error("Clipboard thread: poll failed");
      break;
    }
    if (wl_display_dispatch_pending(display) < 0) {
      platform_log().error("The Wayland display of the clipboard went away");
      break;
    }
    if (primary.give_back_by && Clock::now() >= *primary.give_back_by) give_back_primary();
  }
  wl_display_flush(display);
  // Commands still queued get an error now, so their callers need not wait out their timeouts.
  for (ClipboardCommand& command : commands.take()) {
    std::visit(
        [](auto& c) {
          using Kind = std::decay_t<decltype(c)>;
          if constexpr (!std::is_same_v<Kind, StopClipboard>)
            c.done.set_value(make_error("The clipboard closed"));
        },
        command);
  }
}

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::open() {
  auto impl = std::make_unique<Impl>();
  impl->display = wl_display_connect(nullptr);
  if (impl->display == nullptr) return make_error("Cannot connect to the Wayland display");
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &kClipboardRegistry, impl.get());
  wl_display_roundtrip(impl->display);
  if (impl->seat == nullptr || impl->manager == nullptr) {
    return make_error("The compositor offers no data-control");
  }
  impl->device = zwlr_data_control_manager_v1_get_data_device(impl->manager, impl->seat);
  zwlr_data_control_device_v1_add_listener(impl->device, &kDeviceListener, impl.get());
  // The current selections arrive now.
  wl_display_roundtrip(impl->display);
  if (!impl->commands.ready()) return make_error("Cannot create the clipboard's wake-up channel");
  Impl* raw = impl.get();
  Result<std::thread> thread = launch_thread([raw] { raw->run(); });
  if (!thread) return make_error("Cannot start the clipboard's thread: " + thread.error());
  impl->thread = std::move(*thread);
  return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(impl)));
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The join must come before impl_ goes, as the thread uses it to its last line. It also works when
// run() ended early on an error.
DataControlClipboard::~DataControlClipboard() {
  impl_->commands.post(StopClipboard{});
  impl_->thread.join();
}

Result<Ok> DataControlClipboard::set_text(std::string text, TextSelections selections) {
  SetClipboardText command{std::move(text), selections, {}};
  auto done = command.done.get_future();
  impl_->commands.post(std::move(command));
  // Giving up here withdraws nothing: the thread may still set the text later.
  if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    return make_error("The compositor did not confirm the clipboard in time");
  }
  return done.get();
}

Result<std::string> DataControlClipboard::read_selected(std::chrono::milliseconds timeout) {
  // One deadline serves both waits: of 500 ms, a thread that answers after 100 leaves 400 for the
  // pipe.
  const auto deadline = Clock::now() + timeout;
  ReadSelected command;
  auto done = command.done.get_future();
  impl_->commands.post(std::move(command));
  if (done.wait_until(deadline) != std::future_status::ready) {
    return make_error("The clipboard thread did not answer");
  }
  Result<SelectedAnswer> answer = done.get();
  if (!answer) return Error{answer.error()};
  if (auto* own = std::get_if<std::string>(&*answer)) return *own;
  const int fd = std::get<int>(*answer);
  std::string text;
  char buffer[65536];
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      close(fd);
      platform_log().warn("The selection's owner did not answer in time");
      return make_error("The application holding the selection did not answer in time");
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the writer closed its end, the only sign that the text is complete.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

Result<Ok> DataControlClipboard::hand_to_manager(std::chrono::milliseconds) { return Ok{}; }

}  // namespace dravik::platform
