#pragma once

// The tray menu as plain data: what the tray shows, built and checked without
// a display. The tray layer turns it into native items.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dravik::platform {

enum class TrayItemKind { Item, Check, Submenu };

struct TrayMenuItem {
  std::string id;  // what a choice reports; empty for a submenu
  std::string text;
  TrayItemKind kind = TrayItemKind::Item;
  bool checked = false;                // check items only
  std::vector<TrayMenuItem> children;  // submenus only

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// The check state of every item after marking `target`: checked exactly when
// the item's id equals it, so a target that names no item leaves none marked.
// Fails when an item is not a check item.
Result<std::vector<bool>> check_marks_for(const std::vector<TrayMenuItem>& items,
                                          std::string_view target);

}  // namespace dravik::platform
