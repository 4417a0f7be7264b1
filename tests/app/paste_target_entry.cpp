// A GTK window holding one text entry, the kind of field a dictation is pasted into. It writes the
// entry's whole text to the file named by its first argument after every change.
//   paste_target_entry <file> <x> <y>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

namespace {

void on_changed(GtkEditable* editable, gpointer file) {
  std::ofstream(static_cast<const char*>(file), std::ios::trunc)
      << gtk_entry_get_text(GTK_ENTRY(editable));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Paste target entry");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 60);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), argv[1]);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
