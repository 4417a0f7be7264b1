#include "platform/gtk/webview_host.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "platform/ipc/ipc_message.h"
#include "platform/ipc/bridge_script.h"
#include "platform/ipc/page_scripts.h"
#include "platform/gtk/webview_context.h"

namespace dravik::platform {
namespace {

std::string random_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno != EINTR) {
      fatal_error(
          *spdlog::default_logger(),
          fmt::format("Failed to get random bytes for the IPC key: {}", std::strerror(errno)));
    }
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string key;
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Parses the calls' arguments off the main loop, one after another, so that a large
// call never stalls the interface and calls reach their commands in the order posted.
class CallReader {
 public:
  static CallReader& instance() {
    static CallReader reader;
    return reader;
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

  ~CallReader() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  CallReader() : thread_([this] { run(); }) {}

  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex mutex_;  // a leaf lock: nothing else is taken while it is held
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Main thread: hands a read call to its command, or rejects it.
void run_call(const IpcRegistry& commands, const std::string& window_label,
              const std::shared_ptr<IpcPage>& page, const PostedCall& head,
              Result<PageMessage>& message) {
  // The document that asked is gone: nobody is left to answer.
  if (!page->alive()) return;
  IpcResolver resolver(page, head.page_token, head.resolve_id, head.reject_id);
  if (!message) {
    spdlog::warn("Refused an IPC call of window `{}`: {}", window_label, message.error());
    resolver.reject(message.error());
    return;
  }
  IpcRequest request{window_label, std::move(message->command), std::move(message->payload), page,
                     std::move(message->page_token)};
  // Exceptions must not unwind into the main loop.
  try {
    commands.dispatch(std::move(request), resolver);
  } catch (const std::exception& error) {
    spdlog::error("IPC command of window `{}` failed: {}", window_label, error.what());
    resolver.reject(error.what());
  }
}

}  // namespace

WebViewHost::WebViewHost(WebKitWebContext* context, std::string window_label,
                         const IpcRegistry& commands, IpcPage::Dispatch dispatch)
    : window_label_(std::move(window_label)),
      commands_(commands),
      dispatch_(std::move(dispatch)),
      main_frame_key_(random_key()),
      content_manager_(webkit_user_content_manager_new()) {
  g_signal_connect(content_manager_,
                   (std::string("script-message-received::") + ipc_message_handler_name).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_manager_,
                                                              ipc_message_handler_name);
  // Only the main frame gets the bridge and its key, and only while it shows a page of
  // the app's own origin: a page from elsewhere reaches no command.
  std::string own_origin = std::string(app_scheme) + "://*/*";
  const gchar* allow_list[] = {own_origin.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(
      ipc_bridge_script(main_frame_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_manager_, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* handlers = webkit_user_script_new(
      shell_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_manager_, handlers);
  webkit_user_script_unref(handlers);
  // A frame of the app's own origin could call the top page's bridge through `parent`,
  // and a script message does not tell which frame posted it: such a frame is stopped
  // before any script of its own runs.
  WebKitUserScript* no_frames = webkit_user_script_new(
      "if (window !== window.top) { window.stop(); document.documentElement.remove(); }",
      WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
      nullptr);
  webkit_user_content_manager_add_script(content_manager_, no_frames);
  webkit_user_script_unref(no_frames);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_manager_, nullptr));
  g_object_ref_sink(view_);
  // A page's console (its errors, the policy's refusals) joins the app's output.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
}

WebViewHost::~WebViewHost() {
  close_page();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  g_object_unref(view_);
  g_object_unref(content_manager_);
}

void WebViewHost::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

void WebViewHost::evaluate(const std::string& script) { run_script(view_, script); }

void WebViewHost::close_page() {
  if (page_) page_->close();
  page_.reset();
}

void WebViewHost::begin_page() {
  close_page();
  WebKitWebView* view = view_;
  page_ = std::make_shared<IpcPage>(window_label_, dispatch_,
                                    [view](const std::string& script) { run_script(view, script); });
}

void WebViewHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A committed load is a new document: whatever the old one created dies with it.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebViewHost*>(self)->begin_page();
}

void WebViewHost::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  spdlog::error("The web process of window `{}` ended", host->window_label_);
  host->close_page();
}

void WebViewHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    spdlog::warn("Refused an IPC message of window `{}`: not a text", host->window_label_);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  host->handle_message(std::string(text));
  g_free(text);
}

void WebViewHost::handle_message(std::string text) {
  // Shared, so that the head's views stay valid on the reader's thread.
  auto owned = std::make_shared<const std::string>(std::move(text));
  Result<PostedCall> head = read_call_head(*owned, main_frame_key_);
  if (!head) {
    spdlog::warn("Refused an IPC message of window `{}`: {}", window_label_, head.error());
    return;
  }
  if (!page_) return;
  auto call = std::make_shared<const PostedCall>(std::move(head).value());
  CallReader::instance().post([owned, call, page = page_, label = window_label_,
                               commands = &commands_, dispatch = dispatch_] {
    auto message = std::make_shared<Result<PageMessage>>(make_error("the call could not be read"));
    try {
      *message = read_call(*call);
    } catch (const std::exception& error) {
      *message = make_error(fmt::format("the call could not be read: {}", error.what()));
    }
    dispatch([owned, call, page, label, commands, message] {
      run_call(*commands, label, page, *call, *message);
    });
  });
}

}  // namespace dravik::platform
