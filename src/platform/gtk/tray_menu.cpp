/*
 * Compares ids exactly and returns one mark per item, in the items' order; the first item of
 * another kind ends the whole call with an error.
 */
#include "platform/gtk/tray_menu.h"

namespace dravik::platform {

Result<std::vector<bool>> check_marks_for(const std::vector<TrayMenuItem>& items,
                                          std::string_view target) {
  std::vector<bool> marks;
  marks.reserve(items.size());
  for (const TrayMenuItem& item : items) {
    if (item.kind != TrayItemKind::Check) {
      return make_error("Failed to get check menu item");
    }
    marks.push_back(item.id == target);
  }
  return marks;
}

}  // namespace dravik::platform
