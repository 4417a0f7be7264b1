#include "platform/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace dravik::platform {
namespace {

// libayatana-appindicator can lose its first registration when a tray host is already on the
// bus at start-up (the host's answer may come before the indicator's own bus connection, and
// it never asks again): the item is then built anew, a few times at most.
constexpr int kRegistrationAttempts = 5;
constexpr guint kRegistrationCheckSeconds = 2;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct NativeItem {
  GtkWidget* widget = nullptr;
  gulong handler = 0;  // its "activate" handler
  TrayMenuItem model;  // id, text and kind; `checked` is read from the widget
  std::vector<NativeItem> children;
};

}  // namespace

struct TrayIcon::Impl {
  TrayIconOptions options;
  AppIndicator* indicator = nullptr;
  bool registered = false;  // the tray host has taken the item
  int registrations_left = kRegistrationAttempts;
  guint registration_check = 0;
  GtkWidget* menu = nullptr;
  std::vector<NativeItem> items;
  std::function<void(const std::string&)> on_choice;
  // The ids the "activate" handlers report; they point into these strings.
  std::vector<std::unique_ptr<std::string>> ids;

  ~Impl() {
    if (registration_check != 0) g_source_remove(registration_check);
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }

  NativeItem* submenu(std::size_t index) {
    if (index >= items.size() || items[index].model.kind != TrayItemKind::Submenu) return nullptr;
    return &items[index];
  }
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
  auto* pair = static_cast<std::pair<TrayIcon::Impl*, std::string*>*>(data);
  if (pair->first->on_choice) pair->first->on_choice(*pair->second);
}

void free_pair(gpointer data, GClosure*) {
  delete static_cast<std::pair<TrayIcon::Impl*, std::string*>*>(data);
}

NativeItem build_item(TrayIcon::Impl& impl, const TrayMenuItem& model) {
  NativeItem item;
  item.model = model;
  item.model.children.clear();
  switch (model.kind) {
    case TrayItemKind::Item:
      item.widget = gtk_menu_item_new_with_label(model.text.c_str());
      break;
    case TrayItemKind::Check:
      item.widget = gtk_check_menu_item_new_with_label(model.text.c_str());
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
      return item;
    }
  }
  impl.ids.push_back(std::make_unique<std::string>(model.id));
  auto* data = new std::pair<TrayIcon::Impl*, std::string*>(&impl, impl.ids.back().get());
  item.handler = g_signal_connect_data(item.widget, "activate", G_CALLBACK(on_activate), data,
                                       free_pair, GConnectFlags{});
  return item;
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<TrayIcon::Impl*>(data)->registered = connected != FALSE;
}

bool make_indicator(TrayIcon::Impl& impl) {
  // An absolute path as the icon name: the host loads the file itself.
  impl.indicator = app_indicator_new(impl.options.id.c_str(), impl.options.icon_file.c_str(),
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (impl.indicator == nullptr) return false;
  g_signal_connect(impl.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), &impl);
  app_indicator_set_title(impl.indicator, impl.options.tooltip.c_str());
  app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(impl.indicator, GTK_MENU(impl.menu));
  return true;
}

// Whether a tray host is on the session bus now; a bus that does not answer counts as none.
bool tray_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Only an item that a tray host present since the start never took is built anew: with no
// host yet, the indicator registers by itself when one appears, and later losses of the host
// it handles itself.
gboolean check_registration(gpointer data) {
  auto& impl = *static_cast<TrayIcon::Impl*>(data);
  if (impl.registered || !tray_host_present()) {
    impl.registration_check = 0;
    return G_SOURCE_REMOVE;
  }
  if (impl.registrations_left-- == 0) {
    spdlog::warn("The tray host did not take the tray icon after {} attempts",
                 kRegistrationAttempts);
    impl.registration_check = 0;
    return G_SOURCE_REMOVE;
  }
  spdlog::info("The tray host has not taken the tray icon; building it again");
  g_object_unref(impl.indicator);
  impl.indicator = nullptr;
  if (!make_indicator(impl)) {
    spdlog::warn("The tray icon could not be built again");
    impl.registration_check = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(
    const TrayIconOptions& options, const std::vector<TrayMenuItem>& menu,
    std::function<void(const std::string&)> on_choice) {
  GError* error = nullptr;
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
  g_object_ref_sink(impl->menu);
  for (const TrayMenuItem& model : menu) {
    impl->items.push_back(build_item(*impl, model));
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), impl->items.back().widget);
  }
  gtk_widget_show_all(impl->menu);
  if (!make_indicator(*impl)) return make_error("tray failed");
  impl->registration_check =
      g_timeout_add_seconds(kRegistrationCheckSeconds, check_registration, impl.get());
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

Result<std::vector<TrayMenuItem>> TrayIcon::submenu_items(std::size_t submenu) {
  NativeItem* parent = impl_->submenu(submenu);
  if (parent == nullptr) return make_error(fmt::format("no submenu at {}", submenu));
  std::vector<TrayMenuItem> out;
  for (const NativeItem& child : parent->children) {
    TrayMenuItem model = child.model;
    if (model.kind == TrayItemKind::Check) {
      model.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(child.widget));
    }
    out.push_back(std::move(model));
  }
  return out;
}

Status TrayIcon::set_checked(std::size_t submenu, std::size_t item, bool checked) {
  NativeItem* parent = impl_->submenu(submenu);
  if (parent == nullptr || item >= parent->children.size() ||
      parent->children[item].model.kind != TrayItemKind::Check) {
    return make_error("not a check item");
  }
  NativeItem& child = parent->children[item];
  g_signal_handler_block(child.widget, child.handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(child.widget), checked);
  g_signal_handler_unblock(child.widget, child.handler);
  return Ok{};
}

}  // namespace dravik::platform
