# A native GTK3 window painted in one colour (its argument, "rrggbb"), for the screenshot
# tests: it prints "DRAWN" once it has painted a frame.
import sys

import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk

GLib.set_prgname('dravik-test-colour')
css = Gtk.CssProvider()
css.load_from_data(('window { background-color: #%s; }' % sys.argv[1]).encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                         Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
window = Gtk.Window(title='dravik-test-colour')
window.connect('destroy', Gtk.main_quit)
painted = []


def after_paint(_):
    if not painted:
        painted.append(True)
        print('DRAWN', flush=True)


window.connect('realize', lambda w: w.get_window().get_frame_clock().connect(
    'after-paint', after_paint))
window.show_all()
Gtk.main()
