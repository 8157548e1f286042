#!/usr/bin/python3
"""A drag source for the end-to-end tests, as a file manager is one: a
window titled "drag source" at X,Y whose whole area drags the files named
on its command line, in that order, as a URI list.

    drag_source.py X Y FILE...

It prints "ready" once its window shows, and when a drag ends, one line:
"dropped copy" when the target took the files (the action it chose), or
"refused" when it did not.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(path, None) for path in sys.argv[3:]]

window = Gtk.Window(title="drag source")
window.set_default_size(240, 160)
window.move(x, y)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_uri_targets()


def data_get(_widget, _context, selection, _info, _time):
    selection.set_uris(uris)


def drag_end(_widget, context):
    # drag-failed comes before drag-end when the target did not take them.
    if not getattr(drag_end, "failed", False):
        print("dropped", context.get_selected_action().first_value_nick, flush=True)
    drag_end.failed = False


def drag_failed(_widget, _context, _result):
    drag_end.failed = True
    print("refused", flush=True)
    return True


area.connect("drag-data-get", data_get)
area.connect("drag-end", drag_end)
area.connect("drag-failed", drag_failed)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
Gtk.main()
