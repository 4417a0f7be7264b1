// The floor of a shown web view on this machine: one small window showing one small page, with
// the WebKitGTK settings Dravik's windows use (software drawing where there is no GPU), and
// nothing of Dravik's. bench_startup runs it beside the app and compares their web processes.
// Writes "shown" to standard output once the page has loaded, then runs until it is ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/gtk/shell_gtk.h"
#include "platform/gtk/webview_context.h"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body style="margin:0;background:#18181b;color:#fafafa;font:14px sans-serif">
<div style="padding:8px 12px;border-radius:12px;background:#27272a">A bare web view</div>
</body></html>)";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("shown\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  dravik::platform::prefer_cpu_drawing_without_gpu();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  dravik::platform::apply_web_view_settings(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
