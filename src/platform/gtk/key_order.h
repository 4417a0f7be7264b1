#pragma once

// Internal to the GTK shell: includes WebKitGTK.
//
// WebKit hands a view's key events and its pointer events to the web process through two
// queues of their own. While a page is still working through keys typed ahead of it (a fast
// typist, a password manager, a loaded machine), a click typed after them overtakes them: the
// keys not yet handled land in the field clicked, or a form is sent without them. The view's
// presses, releases and moves are held here until the page has seen every key handed to it
// before them, and the keys typed after a held click wait behind it, all in their order.

#include <webkit2/webkit2.h>

namespace dravik::platform {

// For as long as `view` lives. `content` is the view's user-content manager, before the view
// loads its first page; `allow_list` the pages (URI patterns) that report their keys.
void keep_pointer_behind_keys(WebKitWebView* view, WebKitUserContentManager* content,
                              const gchar* const* allow_list);

}  // namespace dravik::platform
