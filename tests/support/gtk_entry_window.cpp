// A GTK 3 window holding one text entry that takes the focus, as a person's text editor: the
// tests paste into it and read what it says on its standard output, a line per event:
//   READY <backend>        the window is shown ("wayland" or "x11")
//   FOCUS-IN / FOCUS-OUT   the window gained or lost the keyboard focus
//   TEXT <text>            the entry's whole text after each change
// Run it with GDK_BACKEND=wayland for a native Wayland client, x11 for an XWayland one.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

void say(const char* what, const char* detail = nullptr) {
  if (detail != nullptr) {
    std::printf("%s %s\n", what, detail);
  } else {
    std::printf("%s\n", what);
  }
  std::fflush(stdout);
}

const char* backend_name() {
  const char* type = G_OBJECT_TYPE_NAME(gdk_display_get_default());
  return std::strstr(type, "Wayland") != nullptr ? "wayland" : "x11";
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "entry");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     g_autofree char* text = gtk_editable_get_chars(editable, 0, -1);
                     say("TEXT", text);
                   }),
                   nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     say("FOCUS-IN");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     say("FOCUS-OUT");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_window_present(GTK_WINDOW(window));
  say("READY", backend_name());
  gtk_main();
  return 0;
}
