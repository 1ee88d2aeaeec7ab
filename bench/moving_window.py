#!/usr/bin/env python3
# The moving picture the recording benchmark records, the same on an X server
# and on a Wayland desk: sixteen coloured bars sliding sideways and a grid of
# squares changing colour, redrawn 30 times a second, every frame a function of
# its number alone. GDK_BACKEND picks the display. Prints "drawn WxH" once the
# first frame is drawn.
#   moving_window.py --monitor N     full screen on monitor N (a Wayland desk)
#   moving_window.py --at WxH        a WxH window at 0,0 of the screen, for an
#                                    X server with no window manager
#   --still                          its first frame alone, drawn once (what the
#                                    record key's overlay dims, a known colour
#                                    at each point)
import argparse

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

BARS = [(0.82, 0.13, 0.19), (0.13, 0.63, 0.25), (0.13, 0.25, 0.75), (0.88, 0.75, 0.06),
        (0.55, 0.20, 0.65), (0.10, 0.65, 0.70), (0.95, 0.50, 0.15), (0.30, 0.30, 0.30),
        (0.90, 0.90, 0.90), (0.60, 0.35, 0.20), (0.20, 0.45, 0.15), (0.85, 0.40, 0.60),
        (0.05, 0.05, 0.35), (0.70, 0.85, 0.30), (0.45, 0.60, 0.95), (0.65, 0.10, 0.10)]
COLS, ROWS = 12, 8


class Window:
    def __init__(self, args):
        self.frame = 0
        self.drawn = False
        kind = Gtk.WindowType.POPUP if args.at else Gtk.WindowType.TOPLEVEL
        self.win = Gtk.Window(type=kind, title="tovik-moving")
        self.win.set_decorated(False)
        self.win.set_app_paintable(True)
        area = Gtk.DrawingArea()
        area.connect("draw", self.draw)
        self.win.add(area)
        self.area = area
        self.win.connect("destroy", Gtk.main_quit)
        if args.at:
            w, h = (int(v) for v in args.at.split("x"))
            self.win.set_default_size(w, h)
            self.win.move(0, 0)
            self.win.show_all()
        else:
            self.win.show_all()
            self.win.fullscreen_on_monitor(self.win.get_screen(), args.monitor)
        if not args.still:
            GLib.timeout_add(33, self.tick)

    def tick(self):
        self.frame += 1
        self.area.queue_draw()
        return True

    def draw(self, widget, cr):
        a = widget.get_allocation()
        f = self.frame
        bar = a.width / len(BARS)
        shift = (f * 8) % a.width
        for i, c in enumerate(BARS):
            cr.set_source_rgb(*c)
            x = (i * bar + shift) % a.width
            cr.rectangle(x, 0, bar + 1, a.height)
            cr.rectangle(x - a.width, 0, bar + 1, a.height)
            cr.fill()
        # The grid over the middle half of the screen, each square's colour
        # stepping every fourth frame.
        cw, ch = a.width / 2 / COLS, a.height / 2 / ROWS
        for r in range(ROWS):
            for k in range(COLS):
                n = (r * 7 + k * 13 + f // 4) % len(BARS)
                cr.set_source_rgb(*BARS[n])
                cr.rectangle(a.width / 4 + k * cw, a.height / 4 + r * ch, cw - 2, ch - 2)
                cr.fill()
        if not self.drawn:
            self.drawn = True
            print(f"drawn {a.width}x{a.height}", flush=True)
        return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--monitor", type=int, default=0)
    p.add_argument("--at")
    p.add_argument("--still", action="store_true")
    Window(p.parse_args())
    Gtk.main()


if __name__ == "__main__":
    main()
