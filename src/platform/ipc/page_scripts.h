#pragma once

#include <string>

namespace dravik::platform {

// The shell's own script in every page of the app's origin, after the bridge:
// a press on a window-drag area (an element carrying "data-drag-region"
// itself, not through a child) moves the window and a double press toggles
// maximisation; a click on a "_blank" link to an http, https, mailto or tel
// address goes to the shell plug-in's `open` and never navigates the view; a
// Ctrl or Shift click on a link to another origin goes to the opener.
std::string shell_page_script();

}  // namespace dravik::platform
