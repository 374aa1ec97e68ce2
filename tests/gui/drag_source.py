"""A small GTK window that offers files for dragging, as a file manager does.

Run with a Python that has the GTK 3 bindings: drag_source.py X Y ITEM...
Each ITEM that begins with "/" is a path (in any bytes), offered as its file URI; any other is a
URI offered as it stands (file://otherhost/x, file:///a%00b). The window sits at (X, Y),
160 x 160, titled "drag-source".
"""
import sys

# Gdk reads sys.argv as UTF-8 when it is imported; the paths need not be, so keep them apart.
ARGS, sys.argv = sys.argv[1:], sys.argv[:1]

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    x, y, items = int(ARGS[0]), int(ARGS[1]), ARGS[2:]
    uris = [GLib.filename_to_uri(i, None) if i.startswith("/") else i for i in items]
    window = Gtk.Window(title="drag-source")
    window.set_default_size(160, 160)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()
    box.connect("drag-data-get", lambda _w, _ctx, data, _info, _time: data.set_uris(uris))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
