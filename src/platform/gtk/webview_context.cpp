#include "platform/gtk/webview_context.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "log/trace.h"

namespace dravik::platform {
namespace {

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<const AssetSource*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  trace_mark("window.asset:", path != nullptr ? path : "");
  AssetAnswer answer =
      answer_asset_request(source.assets, path != nullptr ? path : "", source.serving);

  auto size = static_cast<gint64>(answer.body.size());
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  // Also as a header, so that the pages' fetch() sees the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
  if (!source.serving.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                source.serving.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_web_process_starting(WebKitWebContext*, gpointer) { trace_mark("window.web_process"); }

}  // namespace

std::string app_page_uri(const std::string& page) {
  std::string uri = std::string(app_scheme) + "://localhost";
  if (!page.starts_with('/')) uri += '/';
  return uri + page;
}

bool gpu_available() {
  static const bool available = [] {
    // Mesa's own switch, read as Mesa reads a yes/no variable.
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
      std::string_view value = software;
      if (value != "0" && value != "n" && value != "no" && value != "f" && value != "false") {
        return false;
      }
    }
    std::error_code error;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (node.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return available;
}

void apply_web_view_settings(WebKitWebView* view) {
  // A page's console (its errors, the policy's refusals) joins the app's output.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Without a GPU, compositing draws through Mesa's software GL, whose start costs the first
  // frame about a second and the web process some 100 MB: a page is then drawn in software and
  // composited only once it asks for it (never compositing leaves animated pages blank). This
  // engine keeps compositing forced when asked for "on demand" directly; it lets go of it on the
  // way from "never".
  if (!gpu_available()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  }
}

WebContextPtr make_web_context(const AssetSource& source) {
  WebContextPtr context(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(context.get(), app_scheme, answer_scheme_request,
                                         const_cast<AssetSource*>(&source), nullptr);
  // Secure, so that the pages get the features of a secure context; CORS-enabled, so
  // that their module scripts (loaded in CORS mode) are accepted.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
  return context;
}

void SharedWebContext::release() {
  context_.reset();
  // The engine's objects go once the last view has finished with them; a second later their
  // memory goes back to the system rather than staying in the allocator's free lists.
  g_timeout_add_seconds(
      1,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

WebKitWebContext* SharedWebContext::get() {
  if (!context_) {
    context_ = make_web_context(source_);
    g_signal_connect(context_.get(), "initialize-web-extensions",
                     G_CALLBACK(on_web_process_starting), nullptr);
    trace_mark("window.context");
  }
  return context_.get();
}

}  // namespace dravik::platform
