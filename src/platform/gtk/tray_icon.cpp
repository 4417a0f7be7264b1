/*
 * Puts an icon with a native menu in the desktop's tray and reports the id of the chosen entry to
 * a callback. Creation checks the icon file, builds the GTK menu from the given models and starts
 * an asynchronous request for the session bus; the indicator is attached later, when the main loop
 * delivers the answer. Callbacks hold raw pointers to the heap-allocated shared state, so that
 * state must keep its address until it is destroyed. Later queries and changes address entries by
 * their position in the menu as built.
 */
#include "platform/gtk/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "log/modules.h"

namespace dravik::platform {
namespace {

// One built menu entry. The widget pointer is borrowed: the menu it was appended to owns it, so it
// is valid only while that menu lives.
struct NativeItem {
  GtkWidget* widget = nullptr;
  // Stays 0 for a submenu, which gets no handler.
  gulong handler = 0;  // its "activate" handler
  TrayMenuItem model;  // id, text and kind; `checked` is read from the widget
  std::vector<NativeItem> children;
};

}  // namespace

struct TrayIcon::Impl {
  TrayIconOptions options;
  AppIndicator* indicator = nullptr;
  GCancellable* bus_wait = g_cancellable_new();
  GDBusConnection* bus = nullptr;  // none without a session bus
  GtkWidget* menu = nullptr;
  std::vector<NativeItem> items;
  std::function<void(const std::string&)> on_choice;
  // The ids the "activate" handlers report; they point into these strings.
  std::vector<std::unique_ptr<std::string>> ids;

  ~Impl() {
    // Cancelling makes a bus request still under way finish with a cancelled error, which
    // on_session_bus checks before it touches the pointer to this object.
    g_cancellable_cancel(bus_wait);
    g_object_unref(bus_wait);
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
    if (bus != nullptr) g_object_unref(bus);
  }

  // Finds top-level submenus only. With items [Item, Submenu], index 1 gives the submenu, while 0
  // (wrong kind) and 2 (past the end) give null.
  NativeItem* submenu(std::size_t index) {
    if (index >= items.size() || items[index].model.kind != TrayItemKind::Submenu) return nullptr;
    return &items[index];
  }
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
  auto* pair = static_cast<std::pair<TrayIcon::Impl*, std::string*>*>(data);
  // GTK flips a check item before this handler runs, so a callback that reads the state sees the
  // new one. An empty callback ignores the choice.
  if (pair->first->on_choice) pair->first->on_choice(*pair->second);
}

// GLib calls this when the signal connection is destroyed, so the pair lives exactly as long as
// its handler.
void free_pair(gpointer data, GClosure*) {
  delete static_cast<std::pair<TrayIcon::Impl*, std::string*>*>(data);
}

NativeItem build_item(TrayIcon::Impl& impl, const TrayMenuItem& model) {
  NativeItem item;
  item.model = model;
  // The children are kept as built entries in item.children, so the copied model drops its own
  // list.
  item.model.children.clear();
  switch (model.kind) {
    case TrayItemKind::Item:
      item.widget = gtk_menu_item_new_with_label(model.text.c_str());
      break;
    case TrayItemKind::Check:
      item.widget = gtk_check_menu_item_new_with_label(model.text.c_str());
      // Set before the handler is connected, so an entry that starts checked does not report a
      // choice.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), model.checked);
      break;
    case TrayItemKind::Submenu: {
      item.widget = gtk_menu_item_new_with_label(model.text.c_str());
      GtkWidget* submenu = gtk_menu_new();
      for (const TrayMenuItem& child : model.children) {
        item.children.push_back(build_item(impl, child));
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item.children.back().widget);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget), submenu);
      // Returns before the id and handler are added: opening a submenu is not a choice.
      return item;
    }
  }
  // Each string has its own allocation, so its address holds when the vector grows; the pair below
  // relies on that.
  impl.ids.push_back(std::make_unique<std::string>(model.id));
  auto* data = new std::pair<TrayIcon::Impl*, std::string*>(&impl, impl.ids.back().get());
  item.handler = g_signal_connect_data(item.widget, "activate", G_CALLBACK(on_activate), data,
                                       free_pair, GConnectFlags{});
  return item;
}

void make_indicator(TrayIcon::Impl& impl) {
  // An absolute path as the icon name: the host loads the file itself.
  impl.indicator = app_indicator_new(impl.options.id.c_str(), impl.options.icon_file.c_str(),
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // Creation has already succeeded by now, so a failure here is only logged and the menu stays
  // without an icon.
  if (impl.indicator == nullptr) {
    platform_log().error("The tray icon could not be made");
    return;
  }
  app_indicator_set_title(impl.indicator, impl.options.tooltip.c_str());
  app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(impl.indicator, GTK_MENU(impl.menu));
}

// The indicator asks for the session bus and watches for the tray host at once; when the host's
// answer comes first, it builds its host proxy on a bus it does not have yet and never
// registers. So it is made once the bus is there: its own request is then answered first.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the tray is gone
  }
  auto& impl = *static_cast<TrayIcon::Impl*>(data);
  if (bus == nullptr) {
    // Without a session bus the indicator falls back to the X tray by itself.
    platform_log().warn("No session bus for the tray icon: {}",
                        error != nullptr ? error->message : "unknown");
  }
  g_clear_error(&error);
  // Takes over the reference from the finish call. Holding it keeps the shared connection alive,
  // so the indicator's own request finds it ready.
  impl.bus = bus;
  make_indicator(impl);
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr has to delete it.
TrayIcon::~TrayIcon() = default;

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(
    const TrayIconOptions& options, const std::vector<TrayMenuItem>& menu,
    std::function<void(const std::string&)> on_choice) {
  GError* error = nullptr;
  // Decoded only to report a missing or unreadable icon to the caller now; the image is dropped
  // again.
  GdkPixbuf* image = gdk_pixbuf_new_from_file(options.icon_file.c_str(), &error);
  if (image == nullptr) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error(fmt::format("Failed to create image: {}", why));
  }
  g_object_unref(image);

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->on_choice = std::move(on_choice);
  impl->menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes this object an owner, matched by the
  // unref in the destructor.
  g_object_ref_sink(impl->menu);
  for (const TrayMenuItem& model : menu) {
    impl->items.push_back(build_item(*impl, model));
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), impl->items.back().widget);
  }
  gtk_widget_show_all(impl->menu);
  // The callback gets the raw Impl pointer. Moving the unique_ptr below does not move the object,
  // so the pointer stays good.
  g_bus_get(G_BUS_TYPE_SESSION, impl->bus_wait, on_session_bus, impl.get());
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

Result<std::vector<TrayMenuItem>> TrayIcon::submenu_items(std::size_t submenu) {
  NativeItem* parent = impl_->submenu(submenu);
  if (parent == nullptr) return make_error(fmt::format("no submenu at {}", submenu));
  std::vector<TrayMenuItem> out;
  for (const NativeItem& child : parent->children) {
    TrayMenuItem model = child.model;
    if (model.kind == TrayItemKind::Check) {
      // A click changes only the widget, so the stored model's flag may be stale.
      model.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(child.widget));
    }
    out.push_back(std::move(model));
  }
  return out;
}

Status TrayIcon::set_text(std::size_t item, const std::string& text) {
  if (item >= impl_->items.size()) return make_error(fmt::format("no item at {}", item));
  NativeItem& native = impl_->items[item];
  // The model mirrors the label, so an unchanged text costs no GTK call.
  if (native.model.text == text) return Ok{};
  native.model.text = text;
  gtk_menu_item_set_label(GTK_MENU_ITEM(native.widget), text.c_str());
  return Ok{};
}

Status TrayIcon::set_checked(std::size_t submenu, std::size_t item, bool checked) {
  NativeItem* parent = impl_->submenu(submenu);
  if (parent == nullptr || item >= parent->children.size() ||
      parent->children[item].model.kind != TrayItemKind::Check) {
    return make_error("not a check item");
  }
  NativeItem& child = parent->children[item];
  // Changing the state emits "activate" just as a click does. Blocking the handler keeps a change
  // made by the program from coming back as a choice by the person.
  g_signal_handler_block(child.widget, child.handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(child.widget), checked);
  g_signal_handler_unblock(child.widget, child.handler);
  return Ok{};
}

}  // namespace dravik::platform
