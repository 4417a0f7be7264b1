# A native GTK3 window with one text entry that has the focus; prints "READY" once shown and
# "TEXT <text>" at every change of the text.
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk

GLib.set_prgname('dravik-test-entry')
window = Gtk.Window(title='dravik-test-entry')
window.set_default_size(400, 80)
entry = Gtk.Entry()
window.add(entry)
entry.connect('changed', lambda _: print('TEXT ' + entry.get_text(), flush=True))
window.connect('destroy', Gtk.main_quit)
window.show_all()
entry.grab_focus()
print('READY', flush=True)
Gtk.main()
