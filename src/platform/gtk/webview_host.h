#pragma once

// Internal to the GTK shell: includes WebKitGTK.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "platform/ipc/ipc_message.h"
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
  static gboolean on_copy_idle(gpointer self);
  void begin_page();
  void receive(JSCValue* text);
  // Copies the next piece of the oldest posted call; true while calls are left to copy.
  bool copy_next_piece();
  void submit(std::shared_ptr<IpcPage> page, std::shared_ptr<const std::string> text,
              PostedCall head, Result<std::string> admitted);

  struct JscValueDeleter {
    void operator()(JSCValue* value) const { g_object_unref(value); }
  };
  using JscValuePtr = std::unique_ptr<JSCValue, JscValueDeleter>;
  // A call posted by the page, copied piece by piece so that a large one never holds up
  // the main loop for long.
  struct PendingCall {
    JscValuePtr value;
    std::shared_ptr<IpcPage> page;
    std::size_t length = 0;  // in characters
    std::size_t copied = 0;
    std::string text;
  };
  // Characters copied in one turn of the main loop: a few milliseconds.
  static constexpr std::size_t copy_piece = std::size_t{512} << 10;

  std::string window_label_;
  const IpcRegistry& commands_;
  IpcPage::Dispatch dispatch_;
  std::string main_frame_key_;
  WebKitUserContentManager* content_manager_;  // owned reference
  WebKitWebView* view_;                        // owned reference
  std::shared_ptr<IpcPage> page_;              // the document shown now, if any
  std::deque<PendingCall> pending_;            // in the order posted
  guint copy_source_ = 0;
};

}  // namespace dravik::platform
