#include "platform/gtk/key_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <tuple>

namespace dravik::platform {
namespace {

constexpr const char* kHandlerName = "dravikInputSeen";
// Every key press and button press or release the page gets is reported once handled, before
// the next one of its kind is given to the page: a message after a keydown comes after that
// key's text is in its field.
constexpr const char* kInputScript =
    "for (const type of ['keydown', 'mousedown', 'mouseup']) window.addEventListener(type, () => "
    "window.webkit.messageHandlers.dravikInputSeen.postMessage(type === 'keydown'), true);";
// While the page reports keys it is working through them, however far behind it is; a key it
// never reports (none loaded yet, one going away) holds the pointer no longer than this after
// the last report.
constexpr guint kLongestSilenceMs = 3000;
// Far more key events than the page can leave unanswered before one comes through again.
constexpr std::size_t kRecentKeys = 1024;

using KeyStamp = std::tuple<GdkEventType, guint32, guint16>;  // kind, time, key

struct KeyOrder {
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::uint64_t given = 0;          // key presses handed to the page
  std::uint64_t seen = 0;           // of those, the ones the page reported
  std::uint64_t given_buttons = 0;  // button presses and releases handed to the page
  std::uint64_t seen_buttons = 0;
  std::deque<KeyStamp> recent;
  // Once an event waits, every event after it waits too, in order: the keys typed after a
  // click belong where it points, and wait until the page has handled it.
  std::deque<GdkEvent*> held;
  guint timer = 0;
  bool replaying = false;

  KeyOrder() = default;
  KeyOrder(const KeyOrder&) = delete;
  KeyOrder& operator=(const KeyOrder&) = delete;
  ~KeyOrder() {
    if (timer != 0) g_source_remove(timer);
    for (GdkEvent* event : held) gdk_event_free(event);
  }
};

bool is_key(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

// The presses and releases the page reports: WebKit makes one mousedown or mouseup of each.
bool is_button(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
}

// Whether the page has yet to handle events of the other queue given before `event`.
bool must_wait(const KeyOrder& order, const GdkEvent* event) {
  return is_key(event) ? order.seen_buttons < order.given_buttons : order.seen < order.given;
}

gboolean on_silence(gpointer data);

void wait_for_reports(KeyOrder& order) {
  if (order.timer != 0) g_source_remove(order.timer);
  order.timer = order.held.empty() ? 0 : g_timeout_add(kLongestSilenceMs, on_silence, &order);
}

// Hands the page what waited, up to an event that must still wait for the other queue.
void replay(KeyOrder& order) {
  order.replaying = true;
  while (!order.held.empty()) {
    GdkEvent* event = order.held.front();
    if (must_wait(order, event)) break;
    order.held.pop_front();
    gtk_widget_event(GTK_WIDGET(order.view), event);
    gdk_event_free(event);
  }
  order.replaying = false;
  wait_for_reports(order);
}

gboolean on_silence(gpointer data) {
  auto& order = *static_cast<KeyOrder*>(data);
  order.timer = 0;
  order.seen = order.given;
  order.seen_buttons = order.given_buttons;
  replay(order);
  return G_SOURCE_REMOVE;
}

void hold(KeyOrder& order, const GdkEvent* event) {
  order.held.push_back(gdk_event_copy(event));
  if (order.timer == 0) wait_for_reports(order);
}

gboolean on_key(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& order = *static_cast<KeyOrder*>(data);
  // A key the page left unhandled comes through again later, for the window's own bindings.
  const KeyStamp stamp{event->type, event->key.time, event->key.hardware_keycode};
  if (std::find(order.recent.begin(), order.recent.end(), stamp) != order.recent.end())
    return FALSE;
  if (!order.replaying && (!order.held.empty() || must_wait(order, event))) {
    hold(order, event);
    return TRUE;
  }
  order.recent.push_back(stamp);
  if (order.recent.size() > kRecentKeys) order.recent.pop_front();
  if (event->type == GDK_KEY_PRESS) ++order.given;
  return FALSE;
}

gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& order = *static_cast<KeyOrder*>(data);
  if (!order.replaying && (!order.held.empty() || must_wait(order, event))) {
    hold(order, event);
    return TRUE;
  }
  if (is_button(event)) ++order.given_buttons;
  return FALSE;
}

void on_input_seen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& order = *static_cast<KeyOrder*>(data);
  if (jsc_value_to_boolean(webkit_javascript_result_get_js_value(result))) {
    if (order.seen < order.given) ++order.seen;
  } else if (order.seen_buttons < order.given_buttons) {
    ++order.seen_buttons;
  }
  if (!order.held.empty()) replay(order);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document reports none of the keys given to the one before it.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& order = *static_cast<KeyOrder*>(data);
  order.seen = order.given;
  order.seen_buttons = order.given_buttons;
  replay(order);
}

void on_view_destroy(GtkWidget* view, gpointer data) {
  auto* order = static_cast<KeyOrder*>(data);
  g_signal_handlers_disconnect_by_data(view, order);
  g_signal_handlers_disconnect_by_data(order->content, order);
  delete order;
}

}  // namespace

void keep_pointer_behind_keys(WebKitWebView* view, WebKitUserContentManager* content,
                              const gchar* const* allow_list) {
  auto* order = new KeyOrder();
  order->view = view;
  order->content = content;
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_input_seen), order);
  WebKitUserScript* script =
      webkit_user_script_new(kInputScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Before WebKit's own handlers, which run last.
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), order);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), order);
  for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event"})
    g_signal_connect(view, signal, G_CALLBACK(on_pointer), order);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), order);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), order);
}

}  // namespace dravik::platform
