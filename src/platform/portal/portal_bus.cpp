/*
 * Makes blocking portal calls over a GDBus connection, while signals arrive on a separate thread
 * that runs a main loop. open() connects and pings on the caller's thread, then subscribes to
 * Response signals and starts that thread. request() enters the path it expects in answers_, makes
 * the call and sleeps on answered_ until on_portal_response fills the entry. mutex_ guards
 * answers_, tokens_ and abandoned_, and is not held during a D-Bus call, so the signal thread can
 * store an answer meanwhile.
 */
#include "platform/portal/portal_bus.h"

#include <fmt/format.h>

#include <future>

#include "base/thread.h"

namespace dravik::platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr int kPortalCallTimeoutMs = 30000;

// Frees `error`, so the caller must not use it afterwards; null is allowed.
std::string portal_error_text(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// Borrows pointers to the bus's own members, so it must not be used once the bus is gone.
struct ResponseTarget {
  std::mutex* mutex;
  std::condition_variable* answered;
  std::map<std::string, std::optional<PortalResponse>>* answers;
};

void on_portal_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  auto* target = static_cast<ResponseTarget*>(data);
  PortalResponse response;
  GVariant* results = nullptr;
  // "@a{sv}" hands over a new reference, which response.results takes and later releases.
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  std::lock_guard lock(*target->mutex);
  auto waiting = target->answers->find(path);
  if (waiting == target->answers->end()) return;  // a request we gave up on
  waiting->second = std::move(response);
  // Several requests may sleep on the same condition variable; waking all lets each look at its
  // own entry.
  target->answered->notify_all();
}

void on_portal_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant* parameters, gpointer data) {
  (*static_cast<std::function<void(GVariant*)>*>(data))(parameters);
}

}  // namespace

Result<std::unique_ptr<PortalBus>> PortalBus::open() {
  GError* error = nullptr;
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return make_error("no session bus: " + portal_error_text(error));
  std::unique_ptr<PortalBus> bus(new PortalBus());
  bus->connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus->connection_ == nullptr) return make_error("no session bus: " + portal_error_text(error));
  std::string unique = g_dbus_connection_get_unique_name(bus->connection_);
  // Drops the leading colon and replaces the dots: ":1.42" becomes "1_42". Request and session
  // paths are built from this, so it must match the portal's spelling.
  for (char c : unique.substr(1)) bus->sender_ += c == '.' ? '_' : c;

  // Pinging the portal starts it when the bus can; a bus without one answers ServiceUnknown.
  if (auto pinged = bus->call("org.freedesktop.DBus.Peer", "Ping", nullptr); !pinged) {
    return make_error("no desktop portal: " + pinged.error());
  }

  bus->context_ = g_main_context_new();
  bus->loop_ = g_main_loop_new(bus->context_, FALSE);
  // Subscriptions deliver to the context that is the thread's default when they are made.
  g_main_context_push_thread_default(bus->context_);
  auto* target = new ResponseTarget{&bus->mutex_, &bus->answered_, &bus->answers_};
  // No object path is given, so Responses for every request arrive here and the handler sorts them
  // by path.
  bus->subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus->connection_, kPortal, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, target,
      [](gpointer data) { delete static_cast<ResponseTarget*>(data); }));
  g_main_context_pop_thread_default(bus->context_);

  GMainLoop* loop = bus->loop_;
  GMainContext* context = bus->context_;
  Result<std::thread> thread = launch_thread([loop, context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  if (!thread) return make_error("cannot start the portal thread: " + thread.error());
  bus->thread_ = std::move(*thread);
  return bus;
}

// Also cleans up after an open() that failed halfway, hence the checks for null. The join comes
// before the unrefs because the thread uses the loop and the context until it ends.
PortalBus::~PortalBus() {
  if (connection_ != nullptr) {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
  }
  if (loop_ != nullptr) g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) g_object_unref(connection_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

Result<Variant> PortalBus::call_at(const char* destination, const char* path, const char* interface,
                                   const char* method, GVariant* parameters) {
  GError* error = nullptr;
  // Blocks the calling thread for up to 30 s. A floating `parameters` is consumed by the call, so
  // callers don't release it.
  GVariant* answer = g_dbus_connection_call_sync(connection_, destination, path, interface, method,
                                                 parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 kPortalCallTimeoutMs, nullptr, &error);
  if (answer == nullptr) return make_error(portal_error_text(error));
  return Variant(answer);
}

Result<Variant> PortalBus::call(const char* interface, const char* method, GVariant* parameters) {
  return call_at(kPortal, kPortalPath, interface, method, parameters);
}

std::uint32_t PortalBus::version(const char* interface) {
  auto got =
      call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"));
  if (!got) return 0;
  GVariant* boxed = nullptr;
  // The answer wraps the property in a variant; unpacking gives a reference that `value` releases.
  // A property that is not a uint32 counts as version 0.
  g_variant_get(got->get(), "(v)", &boxed);
  Variant value(boxed);
  return g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(boxed) : 0;
}

Result<PortalResponse> PortalBus::request(
    const char* interface, const char* method,
    const std::function<GVariant*(const std::string& token)>& parameters,
    std::chrono::milliseconds timeout) {
  std::string token;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    token = fmt::format("dravik{}", ++tokens_);
    // The path is worked out beforehand from sender and token: sender "1_42" and the first token
    // give ".../request/1_42/dravik1".
    path = "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
    // Waiting before the call: the Response may come before the call's own answer.
    answers_[path];
  }
  auto called = call(interface, method, parameters(token));
  std::unique_lock lock(mutex_);
  if (!called) {
    // Without this the entry would stay in the map, as nobody waits for it any more.
    answers_.erase(path);
    return make_error(called.error());
  }
  // The timeout starts only now, after the call has returned: with the defaults a request may take
  // 30 s for the call and 30 s more for the Response. An answer that is already in ends the wait
  // at once.
  answered_.wait_for(lock, timeout, [&] { return abandoned_ || answers_[path].has_value(); });
  std::optional<PortalResponse> answer = std::move(answers_[path]);
  answers_.erase(path);
  // Timeout and abandonment both end here with the same text; an answer that came in before the
  // abandonment is still returned.
  if (!answer) return make_error(fmt::format("the desktop portal did not answer {}", method));
  return std::move(*answer);
}

void PortalBus::abandon_requests() {
  std::lock_guard lock(mutex_);
  // Set under the mutex so that a waiter cannot test the flag, miss the notification and then
  // sleep. It stays set, so later requests don't wait either.
  abandoned_ = true;
  answered_.notify_all();
}

Result<std::string> PortalBus::create_session(
    const char* interface, const std::string& session_token,
    const std::function<void(GVariantBuilder*)>& add_options) {
  auto created = request(interface, "CreateSession", [&](const std::string& handle) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    if (add_options) add_options(&options);
    return g_variant_new("(a{sv})", &options);
  });
  if (!created) return make_error(created.error());
  // A request that succeeded only means a Response came; its code still tells whether the session
  // was granted.
  if (created->code != 0) {
    return make_error(fmt::format("the portal refused a session (answer {})", created->code));
  }
  const char* handle = nullptr;
  // "&s" borrows the text from the results, so it is copied into a string before they are
  // released.
  if (!g_variant_lookup(created->results.get(), "session_handle", "&s", &handle)) {
    return make_error("the portal gave the session no handle");
  }
  return std::string(handle);
}

Status PortalBus::close_session(const std::string& session) {
  // Close is called on the session's own object path, not on the portal's.
  auto closed =
      call_at(kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr);
  if (!closed) return make_error(closed.error());
  return Ok{};
}

void PortalBus::subscribe(const char* interface, const char* signal,
                          std::function<void(GVariant* parameters)> handler) {
  // GDBus keeps a raw pointer to the handler; holding each one on the heap keeps its address fixed
  // when the vector grows. No lock guards handlers_ or subscriptions_, so calls to subscribe()
  // must not overlap.
  handlers_.push_back(std::make_unique<std::function<void(GVariant*)>>(std::move(handler)));
  std::function<void(GVariant*)>* target = handlers_.back().get();
  // Made on the portal's thread, so that the signals are handled there.
  std::promise<guint> made;
  auto subscribe_there = [&] {
    made.set_value(g_dbus_connection_signal_subscribe(
        connection_, kPortal, interface, signal, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_portal_signal, target, nullptr));
  };
  // Queues the lambda for the loop thread, or runs it at once when already on that thread.
  g_main_context_invoke(
      context_,
      [](gpointer data) {
        (*static_cast<decltype(subscribe_there)*>(data))();
        // Must run only once: the promise takes a single value and the lambda lives on the
        // caller's stack.
        return G_SOURCE_REMOVE;
      },
      &subscribe_there);
  // Waiting for the id also keeps the locals alive until the loop thread has finished with the
  // lambda's captures.
  subscriptions_.push_back(made.get_future().get());
}

std::string PortalBus::session_path(const std::string& token) const {
  return "/org/freedesktop/portal/desktop/session/" + sender_ + "/" + token;
}

}  // namespace dravik::platform
