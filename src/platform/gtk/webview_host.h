#pragma once

// Internal to the GTK shell: includes WebKitGTK.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/ipc/ipc_page.h"
#include "platform/ipc/ipc_registry.h"

namespace dravik::platform {

// The web view of one window: the bridge script in its main frame, the calls that
// frame posts, and the page (document) that answers and channel messages go to.
class WebViewHost {
 public:
  WebViewHost(WebKitWebContext* context, std::string window_label, const IpcRegistry& commands,
              IpcPage::Dispatch dispatch);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load(const std::string& uri);
  void evaluate(const std::string& script);
  // The view goes away: channels and pending answers of its page fail from now on.
  void close_page();

 private:
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  void handle_message(std::string text);
  void begin_page();

  std::string window_label_;
  const IpcRegistry& commands_;
  IpcPage::Dispatch dispatch_;
  std::string main_frame_key_;
  WebKitUserContentManager* content_manager_;  // owned reference
  WebKitWebView* view_;                        // owned reference
  std::shared_ptr<IpcPage> page_;              // the document shown now, if any
};

}  // namespace dravik::platform
