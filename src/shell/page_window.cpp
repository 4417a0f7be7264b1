/*
 * Copies a row's label, page, title and size into options that the two windows otherwise share.
 */
#include "shell/page_window.h"

namespace dravik {

platform::WindowOptions page_window_options(const PageWindow& window) {
  platform::WindowOptions options;
  options.label = window.label;
  options.page = window.page;
  options.title = window.title;
  options.inner_size = window.inner_size;
  options.resizable = false;
  // The onboarding handler shows its window after creating it.
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = false;
  options.focused = true;
  options.centered = true;
  return options;
}

}  // namespace dravik
