#!/usr/bin/python3
# A native Wayland GTK window (GDK_BACKEND=wayland) painted in four solid
# quadrants: top left, top right, bottom left, bottom right. Arguments: the
# window's title, then the four colours as #rrggbb. Says "shown" on its
# standard output once its first frame is drawn.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

title, colours = sys.argv[1], [Gdk.RGBA() for _ in range(4)]
for rgba, text in zip(colours, sys.argv[2:6]):
    rgba.parse(text)

window = Gtk.Window(title=title)
window.set_decorated(False)
area = Gtk.DrawingArea()
window.add(area)
said = False


def draw(widget, cr):
    global said
    w, h = widget.get_allocated_width(), widget.get_allocated_height()
    for i, rgba in enumerate(colours):
        x, y = (i % 2) * (w // 2), (i // 2) * (h // 2)
        cr.set_source_rgb(rgba.red, rgba.green, rgba.blue)
        cr.rectangle(x, y, w - x if i % 2 else w // 2, h - y if i // 2 else h // 2)
        cr.fill()
    if not said:
        said = True
        GLib.idle_add(lambda: print("shown", w, h, flush=True))
    return True


area.connect("draw", draw)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
