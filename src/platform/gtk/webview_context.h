#pragma once

// Internal to the GTK shell: includes WebKitGTK.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/webview_assets.h"

namespace dravik::platform {

// The scheme of the pages' own origin: pages load from "dravik://localhost/<page>".
inline constexpr const char* app_scheme = "dravik";
std::string app_page_uri(const std::string& page);

struct WebContextDeleter {
  void operator()(WebKitWebContext* context) const { g_object_unref(context); }
};
using WebContextPtr = std::unique_ptr<WebKitWebContext, WebContextDeleter>;

// Whether the web views have a GPU to draw with: a DRM render node, and Mesa not told to
// render in software. Looked at once.
bool gpu_available();

// The settings of every window's web view: the page's console joins the app's output, and
// without a GPU the page is drawn in software.
void apply_web_view_settings(WebKitWebView* view);

// What answers the app scheme.
struct AssetSource {
  AssetProvider assets;
  AssetServing serving;
};

// The context every web view of the shell shares, answering the app scheme from
// `source`, which must outlive it.
WebContextPtr make_web_context(const AssetSource& source);

// The context while any web view needs it: made for the first window, not at start (it loads
// the rendering libraries), and let go when the last view has gone, which ends the engine's
// network process too.
class SharedWebContext {
 public:
  explicit SharedWebContext(const AssetSource& source) : source_(source) {}
  WebKitWebContext* get();
  void release();

 private:
  const AssetSource& source_;
  WebContextPtr context_;
};

}  // namespace dravik::platform
