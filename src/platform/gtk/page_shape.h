#pragma once

// Where no compositor runs, the X server shows every pixel of a window, transparent or not: a
// transparent window is cut to the pixels its page paints, so that what lies below shows
// through the rest (the rounded corners, the bar around its pill) and takes the clicks there.
// Where a compositor shows the transparent parts, the window is cut for the pointer only.

#include <gtk/gtk.h>

namespace dravik::platform {

enum class PageCut { Shown, Input };

// Cuts `window` to what its web view `view` paints, following the page as it paints anew and
// as the window changes size, for as long as the view lives. Until the page has painted, and
// after each change of size until it has painted again, the window stays whole, so that clicks
// never fall through where the page will paint.
// `Shown`: cut what shows and what takes the pointer; `Input`: what takes the pointer.
void cut_window_to_page(GtkWidget* window, GtkWidget* view, PageCut cut);

}  // namespace dravik::platform
