# A native GTK3 window holding one VTE terminal, the widget of GNOME Terminal and its kin, that
# has the focus. Its shell runs `cat` without line buffering or echo into the file given as the
# argument: what reaches the terminal lands there. Prints "READY" once shown, "FOCUS-IN" and
# "FOCUS-OUT" as the window gains and loses the keyboard focus, and "KEY <name> <modifiers>" at
# each key press (with GTK's own warnings, a failing test's clue).
import sys

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
try:
    gi.require_version('Vte', '2.91')
except ValueError:
    print('The VTE terminal needs the Debian package gir1.2-vte-2.91 (or run scripts/setup)',
          flush=True)
    sys.exit(1)
from gi.repository import Gdk, GLib, Gtk, Vte

GLib.set_prgname('dravik-test-vte')
window = Gtk.Window(title='dravik-test-vte')
window.set_default_size(400, 200)
terminal = Vte.Terminal()
window.add(terminal)
window.connect('focus-in-event', lambda *_: print('FOCUS-IN', flush=True) and False)
window.connect('focus-out-event', lambda *_: print('FOCUS-OUT', flush=True) and False)
window.connect(
    'key-press-event',
    lambda _, event: print('KEY', Gdk.keyval_name(event.keyval), int(event.state), flush=True))
window.connect('destroy', Gtk.main_quit)
terminal.spawn_async(Vte.PtyFlags.DEFAULT, None,
                     ['/bin/sh', '-c', 'stty -icanon -echo; exec cat > "$0"', sys.argv[1]], None,
                     GLib.SpawnFlags.DEFAULT, None, None, -1, None, None, None)
window.show_all()
terminal.grab_focus()
print('READY', flush=True)
Gtk.main()
