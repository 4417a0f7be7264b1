#pragma once

// The tray icon: an Ayatana AppIndicator (a StatusNotifierItem on the session
// bus, its menu exported over com.canonical.dbusmenu) built from a TrayMenu.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/gtk/tray_menu.h"

namespace dravik::platform {

struct TrayIconOptions {
  std::string id;
  std::string tooltip;
  std::filesystem::path icon_file;  // an image file; refused when it does not load
};

class TrayIcon {
 public:
  // Main thread. Every choice of an item calls `on_choice` with the item's id,
  // on the main thread.
  static Result<std::unique_ptr<TrayIcon>> create(
      const TrayIconOptions& options, const std::vector<TrayMenuItem>& menu,
      std::function<void(const std::string&)> on_choice);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Main thread only (other threads post their work with the shell's dispatch or ask).
  // The items of the submenu at `submenu` (its position in the menu) as they are now.
  Result<std::vector<TrayMenuItem>> submenu_items(std::size_t submenu);
  // Relabels the item at `item` of the menu itself (a submenu's own entry included).
  Status set_text(std::size_t item, const std::string& text);
  // Sets one check item's mark. The item's choice handler is blocked meanwhile:
  // GTK reports a changed check item as activated, which must not look like a choice.
  Status set_checked(std::size_t submenu, std::size_t item, bool checked);

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::platform
