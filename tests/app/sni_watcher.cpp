/*
 * Plays the tray's StatusNotifierWatcher on the bus at a given address, so that a test can wait
 * for an application's tray item and learn where to call it. A separate thread connects, exports
 * the object, asks for the name and runs a GLib main loop that dispatches the D-Bus callbacks.
 * They store what happened in the shared State under its mutex and signal its condition variable,
 * on which the wait methods block. The destructor ends the loop and joins the thread before it
 * frees State.
 */
#include "app/sni_watcher.h"

#include <gio/gio.h>

#include <cstdio>

namespace dravik::testing {

struct SniWatcher::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool owned = false;
  std::optional<Item> item;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
};

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<SniWatcher::State*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (on the caller's connection) or a bus name.
    SniWatcher::Item item{sender, "/StatusNotifierItem"};
    // With sender ":1.7", "/org/x/Item" gives that path on ":1.7", while "org.x.Item" gives that
    // bus name with the default path /StatusNotifierItem. A later registration replaces the stored
    // item.
    if (service != nullptr && service[0] == '/') {
      item.object_path = service;
    } else if (service != nullptr) {
      item.bus_name = service;
    }
    std::lock_guard lock(state->mutex);
    state->item = item;
    state->changed.notify_all();
  }
  // Every method gets this empty reply, host registration too; a caller waiting for one would
  // otherwise block until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
  // Claims a host although none draws the item, since an application may check this before it
  // offers one.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

}  // namespace

SniWatcher::SniWatcher(const std::string& address) : state_(new State()) {
  thread_ = std::thread([this, address] {
    // Must come before the registrations below: GDBus delivers their callbacks to the context that
    // is the thread's default at that moment, and this loop runs only this one.
    g_main_context_push_thread_default(state_->context);
    GError* error = nullptr;
    state_->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (state_->connection != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // The object is exported before the name is requested, so whoever sees the name appear finds
      // the object already there.
      g_dbus_connection_register_object(state_->connection, "/StatusNotifierWatcher",
                                        node->interfaces[0], &kVTable, state_, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      g_bus_own_name_on_connection(
          state_->connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* state = static_cast<State*>(data);
            std::lock_guard lock(state->mutex);
            state->owned = true;
            state->changed.notify_all();
          },
          nullptr, state_, nullptr);
    }
    if (error != nullptr) std::fprintf(stderr, "watcher: %s\n", error->message);
    g_clear_error(&error);
    // Runs even when the connection failed; the waits then simply time out.
    g_main_loop_run(state_->loop);
    if (state_->connection != nullptr) g_object_unref(state_->connection);
    g_main_context_pop_thread_default(state_->context);
  });
}

SniWatcher::~SniWatcher() {
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  thread_.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
  delete state_;
}

bool SniWatcher::wait_until_owned(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->owned; });
}

std::optional<SniWatcher::Item> SniWatcher::wait_for_item(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked before sleeping, so an item registered before this call is returned
  // at once. On timeout the result is empty.
  state_->changed.wait_for(lock, timeout, [&] { return state_->item.has_value(); });
  return state_->item;
}

}  // namespace dravik::testing
