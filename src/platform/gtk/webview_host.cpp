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

#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "log/trace.h"
#include "platform/gtk/key_order.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/webview_context.h"
#include "platform/ipc/bridge_script.h"
#include "platform/ipc/ipc_message.h"
#include "platform/ipc/page_scripts.h"

namespace dravik::platform {
namespace {

std::string random_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno != EINTR) {
      fatal_error(platform_log(), fmt::format("Failed to get random bytes for the IPC key: {}",
                                              std::strerror(errno)));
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
    // Without its thread (the system refused it) a call is read here, on the main loop.
    if (!thread_.joinable()) {
      work();
      return;
    }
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
    if (thread_.joinable()) thread_.join();
  }

 private:
  CallReader() {
    Result<std::thread> started = launch_thread([this] { run(); });
    if (started.ok()) {
      thread_ = std::move(*started);
    } else {
      platform_log().warn("Calls are read on the main loop: {}", started.error());
    }
  }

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

// Characters (UTF-16 code units) of a JavaScript text, known without copying it.
std::size_t js_length(JSCValue* text) {
  JSCValue* length = jsc_value_object_get_property(text, "length");
  double value = jsc_value_to_double(length);
  g_object_unref(length);
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

// Characters [begin, end) of a JavaScript text as UTF-8. `end` moves back off the first
// half of a surrogate pair, so that a piece never cuts a character.
std::string js_piece(JSCValue* text, std::size_t begin, std::size_t& end) {
  if (end > begin + 1) {
    JSCValue* unit = jsc_value_object_invoke_method(text, "charCodeAt", G_TYPE_INT,
                                                    static_cast<int>(end - 1), G_TYPE_NONE);
    double code = jsc_value_to_double(unit);
    g_object_unref(unit);
    if (code >= 0xD800 && code <= 0xDBFF) --end;
  }
  JSCValue* piece =
      jsc_value_object_invoke_method(text, "slice", G_TYPE_INT, static_cast<int>(begin), G_TYPE_INT,
                                     static_cast<int>(end), G_TYPE_NONE);
  GBytes* bytes = jsc_value_to_string_as_bytes(piece);
  g_object_unref(piece);
  std::string out;
  if (bytes != nullptr) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.assign(data, size);
    g_bytes_unref(bytes);
  }
  return out;
}

// Main thread, or the reader's for a command that runs there: hands a read call to its command,
// or rejects it.
void run_call(const IpcRegistry& commands, const std::string& window_label,
              const std::shared_ptr<IpcPage>& page, const PostedCall& head,
              Result<PageMessage>& message) {
  // The document that asked is gone: nobody is left to answer.
  if (!page->alive()) return;
  IpcResolver resolver(page, head.page_token, head.resolve_id, head.reject_id);
  if (!message) {
    platform_log().warn("Refused an IPC call of window `{}`: {}", window_label, message.error());
    resolver.reject(message.error());
    return;
  }
  IpcRequest request{window_label, std::move(message->command), std::move(message->payload), page,
                     std::move(message->page_token)};
  // Exceptions must not unwind into the main loop.
  try {
    commands.dispatch(std::move(request), resolver);
  } catch (const std::exception& error) {
    platform_log().error("IPC command of window `{}` failed: {}", window_label, error.what());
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
  trace_mark("window.view");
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
  WebKitUserScript* handlers =
      webkit_user_script_new(shell_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_manager_, handlers);
  webkit_user_script_unref(handlers);
  // A frame that can reach the top page could call its bridge through `parent`, and a
  // script message does not tell which frame posted it: such a frame is stopped before
  // any script of its own runs. Whether it can is told by trying, not by its address,
  // which for about:srcdoc, about:blank or blob: frames says nothing of their origin.
  // This script never runs in the first document of a javascript: frame, nor in what a
  // page writes into an about:blank one: the app's policy (no inline script, no frames),
  // which such frames inherit, is what keeps them from running any script at all.
  WebKitUserScript* no_frames = webkit_user_script_new(
      "if (window !== window.top) {"
      " let reaches = false;"
      " try { reaches = window.top.document !== undefined; } catch (error) {}"
      " if (reaches) { window.stop(); document.documentElement.remove(); } }",
      WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content_manager_, no_frames);
  webkit_user_script_unref(no_frames);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_manager_, nullptr));
  g_object_ref_sink(view_);
  apply_web_view_settings(view_);
  keep_pointer_behind_keys(view_, content_manager_, allow_list);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
}

WebViewHost::~WebViewHost() {
  if (copy_source_ != 0) g_source_remove(copy_source_);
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
  // Nobody is left to answer the calls that were still being read.
  pending_.clear();
}

void WebViewHost::begin_page() {
  close_page();
  WebKitWebView* view = view_;
  page_ = std::make_shared<IpcPage>(
      window_label_, dispatch_, [view](const std::string& script) { run_script(view, script); },
      dispatch_to_main_after);
}

void WebViewHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A committed load is a new document: whatever the old one created dies with it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    trace_mark("window.committed");
    static_cast<WebViewHost*>(self)->begin_page();
  }
  if (event == WEBKIT_LOAD_FINISHED) trace_mark("window.loaded");
}

void WebViewHost::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  platform_log().error("The web process of window `{}` ended", host->window_label_);
  host->close_page();
}

void WebViewHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  trace_mark("window.call");
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    platform_log().warn("Refused an IPC message of window `{}`: not a text", host->window_label_);
    return;
  }
  host->receive(value);
}

void WebViewHost::receive(JSCValue* text) {
  std::size_t length = js_length(text);
  if (length > max_call_head) {
    // Turned away or refused on its head alone, before the rest is copied.
    std::size_t end = max_call_head;
    auto head_text = std::make_shared<const std::string>(js_piece(text, 0, end));
    Result<PostedCall> head = read_call_head(*head_text, main_frame_key_);
    if (!head) {
      platform_log().warn("Refused an IPC message of window `{}`: {}", window_label_, head.error());
      return;
    }
    if (!page_) return;
    Result<std::string> admitted = admit_call(*head, length);
    if (!admitted) {
      submit(page_, head_text, std::move(head).value(), std::move(admitted));
      return;
    }
  }
  if (!page_) return;
  bool idle = pending_.empty();
  pending_.push_back(PendingCall{JscValuePtr(JSC_VALUE(g_object_ref(text))), page_, length, 0, {}});
  // A short call is read at once; a long one piece by piece, between the loop's other work.
  if (idle && length <= copy_piece) {
    copy_next_piece();
  } else if (copy_source_ == 0) {
    copy_source_ = g_idle_add(on_copy_idle, this);
  }
}

gboolean WebViewHost::on_copy_idle(gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  if (host->copy_next_piece()) return G_SOURCE_CONTINUE;
  host->copy_source_ = 0;
  return G_SOURCE_REMOVE;
}

bool WebViewHost::copy_next_piece() {
  if (pending_.empty()) return false;
  PendingCall& call = pending_.front();
  std::size_t end = std::min(call.length, call.copied + copy_piece);
  call.text += js_piece(call.value.get(), call.copied, end);
  call.copied = end;
  if (call.copied < call.length) return true;
  PendingCall done = std::move(pending_.front());
  pending_.pop_front();
  auto text = std::make_shared<const std::string>(std::move(done.text));
  Result<PostedCall> head = read_call_head(*text, main_frame_key_);
  if (!head) {
    platform_log().warn("Refused an IPC message of window `{}`: {}", window_label_, head.error());
  } else {
    Result<std::string> admitted = admit_call(*head, done.length);
    submit(done.page, text, std::move(head).value(), std::move(admitted));
  }
  return !pending_.empty();
}

void WebViewHost::submit(std::shared_ptr<IpcPage> page, std::shared_ptr<const std::string> text,
                         PostedCall head, Result<std::string> admitted) {
  // Shared, so that the head's views stay valid on the reader's thread.
  auto call = std::make_shared<const PostedCall>(std::move(head));
  auto command = std::make_shared<Result<std::string>>(std::move(admitted));
  CallReader::instance().post([text, call, command, page = std::move(page), label = window_label_,
                               commands = &commands_, dispatch = dispatch_] {
    auto message = std::make_shared<Result<PageMessage>>(make_error("the call could not be read"));
    if (!*command) {
      *message = make_error(command->error());
    } else {
      try {
        *message = read_call(*call, std::move(command->value()));
      } catch (const std::exception& error) {
        *message = make_error(fmt::format("the call could not be read: {}", error.what()));
      }
    }
    if (*message && commands->runs_on_reader((*message)->command)) {
      run_call(*commands, label, page, *call, *message);
      return;
    }
    dispatch([text, call, page, label, commands, message] {
      run_call(*commands, label, page, *call, *message);
    });
  });
}

}  // namespace dravik::platform
