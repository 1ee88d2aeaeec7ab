#!/usr/bin/env python3
# A native Wayland test window (run with GDK_BACKEND=wayland): four solid
# quadrants, full screen on a monitor or at a size of its own; with --stripe,
# white bands of that many (logical) pixels, the window's height, one every
# --period pixels (or one alone), move across it from left to right at
# --speed pixels a second, drawn anew about 20 times a second (a screen that
# is never still, for recordings). It prints the
# keys it gets ("key press Escape") and answers requests on standard input,
# one a line, "<n> <request>", with "<n> ok <text>" or "<n> err <text>":
#   mapped              once the window has been drawn
#   paste TYPE FILE     the clipboard's TYPE into FILE ("none" when not offered)
#   copy TYPE FILE      FILE's bytes on the clipboard as TYPE
#   focus               whether the window has the keyboard ("yes"/"no")
# With --picture FILE,X,Y a picture is drawn over the quadrants at X,Y.
import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def rgb(hexcolor):
    return tuple(int(hexcolor[i:i + 2], 16) / 255 for i in (1, 3, 5))


class Window:
    def __init__(self, args):
        self.colors = [rgb(c) for c in args.colors.split(",")]
        # A picture drawn over the quadrants at a point of the window.
        self.picture = None
        if args.picture:
            file, x, y = args.picture.rsplit(",", 2)
            self.picture = (GdkPixbuf.Pixbuf.new_from_file(file), int(x), int(y))
        self.drawn = False
        self.stripe = args.stripe
        self.speed = args.speed
        self.period = args.period
        self.started = None
        self.waiting = []  # "mapped" requests made before the first draw
        self.win = Gtk.Window(title=args.title)
        self.win.set_decorated(False)
        self.win.set_app_paintable(True)
        area = Gtk.DrawingArea()
        area.connect("draw", self.draw)
        self.win.add(area)
        if self.stripe:
            GLib.timeout_add(50, self.tick, area)
        self.win.connect("key-press-event", lambda w, e: self.key("press", e))
        self.win.connect("key-release-event", lambda w, e: self.key("release", e))
        self.win.connect("destroy", Gtk.main_quit)
        if args.size:
            w, h = (int(v) for v in args.size.split("x"))
            self.win.set_default_size(w, h)
            self.win.show_all()
        else:
            self.win.show_all()
            self.win.fullscreen_on_monitor(self.win.get_screen(), args.monitor)
        self.clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        self.buf = b""
        GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self.on_input)

    def draw(self, widget, cr):
        a = widget.get_allocation()
        w, h = a.width // 2, a.height // 2
        boxes = [(0, 0, w, h), (w, 0, a.width - w, h), (0, h, w, a.height - h), (w, h, a.width - w, a.height - h)]
        for (x, y, bw, bh), c in zip(boxes, self.colors):
            cr.set_source_rgb(*c)
            cr.rectangle(x, y, bw, bh)
            cr.fill()
        if self.stripe:
            cr.set_source_rgb(1, 1, 1)
            x = self.stripe_x(a.width)
            if self.period:
                x %= self.period
            while x < a.width:
                cr.rectangle(x, 0, min(self.stripe, a.width - x), a.height)
                x += self.period or a.width
            cr.fill()
        if self.picture:
            pixbuf, px, py = self.picture
            Gdk.cairo_set_source_pixbuf(cr, pixbuf, px, py)
            cr.paint()
        if not self.drawn:
            self.drawn = True
            GLib.idle_add(self.answer_mapped)
        return True

    def stripe_x(self, width):
        now = GLib.get_monotonic_time()
        if self.started is None:
            self.started = now
        travel = max(1, width - self.stripe)
        return int((now - self.started) / 1e6 * self.speed) % travel

    def tick(self, widget):
        widget.queue_draw()
        return True

    def answer_mapped(self):
        a = self.win.get_allocation()
        for n in self.waiting:
            self.say(n, "ok", f"{a.width}x{a.height} scale {self.win.get_scale_factor()}")
        self.waiting = []
        return False

    def key(self, what, event):
        name = Gdk.keyval_name(event.keyval) or str(event.keyval)
        print(f"key {what} {name}", flush=True)
        return True

    def say(self, n, status, text=""):
        print(f"{n} {status} {text}".rstrip(), flush=True)

    def on_input(self, fd, cond):
        import os
        chunk = os.read(fd, 65536)
        if not chunk:
            Gtk.main_quit()
            return False
        self.buf += chunk
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            parts = line.decode().split(" ")
            if len(parts) < 2:
                continue
            try:
                self.request(parts[0], parts[1], parts[2:])
            except Exception as e:  # noqa: BLE001 - told to the test
                self.say(parts[0], "err", str(e).replace("\n", " "))
        return True

    def request(self, n, what, args):
        if what == "mapped":
            if self.drawn:
                self.waiting.append(n)
                self.answer_mapped()
            else:
                self.waiting.append(n)
        elif what == "focus":
            self.say(n, "ok", "yes" if self.win.is_active() else "no")
        elif what == "paste":
            mime, path = args

            def got(clipboard, data, _):
                raw = data.get_data() if data is not None else None
                if data is None or data.get_length() < 0 or raw is None:
                    self.say(n, "ok", "none")
                    return
                with open(path, "wb") as f:
                    f.write(raw)
                self.say(n, "ok", str(len(raw)))

            self.clipboard.request_contents(Gdk.Atom.intern(mime, False), got, None)
        elif what == "copy":
            # GTK offers what it can convert a text or a picture to (PyGObject
            # cannot serve raw bytes of a type of one's own).
            mime, path = args
            if mime.startswith("text/"):
                with open(path, encoding="utf-8") as f:
                    self.clipboard.set_text(f.read(), -1)
            elif mime.startswith("image/"):
                self.clipboard.set_image(GdkPixbuf.Pixbuf.new_from_file(path))
            else:
                raise RuntimeError(f"only text and pictures are put on the clipboard, not {mime}")
            self.say(n, "ok")
        else:
            raise RuntimeError(f"no request {what}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--title", required=True)
    p.add_argument("--colors", required=True)
    p.add_argument("--monitor", type=int, default=0)
    p.add_argument("--size")
    p.add_argument("--stripe", type=int, default=0)
    p.add_argument("--speed", type=float, default=120)
    p.add_argument("--period", type=int, default=0)
    p.add_argument("--picture", help="FILE,X,Y: a picture over the quadrants, its top left at X,Y")
    Window(p.parse_args())
    Gtk.main()


if __name__ == "__main__":
    main()
