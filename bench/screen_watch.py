#!/usr/bin/env python3
# Watches one point of the screen as the user sees it, for the recording
# benchmark's record key → dimmed overlay. Times are CLOCK_MONOTONIC in ms,
# the clock of the benchmark's process.hrtime.
#   screen_watch.py gnome X Y CONNECTOR
# prints "<ms> RRGGBB" for every frame of the compositor's own picture
# (org.gnome.Mutter.ScreenCast of the monitor, no portal and no dialog; a
# frame comes whenever the monitor is drawn anew), the colour at X, Y of it.
#   screen_watch.py x11 X Y WIDTH
# reads the root window's pixels of the X display (a compositor draws there)
# and watches the windows mapped on it (XWayland's, where the program's
# windows are on GNOME), driven on standard input, one request a line,
# "<n> <request>", answered "<n> ok <text>" or "<n> err <text>":
#   shows RRGGBB MS   waits until the point shows the colour (each channel
#                     within 3); answers the moment it was first seen (the
#                     moment asked, when it shows then already) and the last
#                     moment since the ask that an X window at least as wide as
#                     the point's monitor (WIDTH) was mapped on the X display
#                     (XWayland's on GNOME), or "-"
#   mapped MS         waits until such a window is mapped; answers the moment
import ctypes
import ctypes.util
import os
import sys
import time

TOLERANCE = 3

x11 = None


def load_x11():
    # Xlib, for the X11 side.
    global x11, ERROR_HANDLER
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                 ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
    # Windows go away between an event and a look at them: their errors are expected.
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
    x11.XSetErrorHandler(ERROR_HANDLER)


ERROR_HANDLER = None
MapNotify = 19
SubstructureNotifyMask = 1 << 19


class XEvent(ctypes.Structure):
    # The head of an XMapEvent: type, serial, send_event, display, event, window.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("pad", ctypes.c_char * 160)]


def now_ms():
    return time.monotonic() * 1000


def near(got, want):
    return got is not None and max(abs(a - b) for a, b in zip(got, want)) <= TOLERANCE


class MapWatch:
    # The moments X windows of at least `width` were mapped at the top of the
    # X display (the program's overlay, or the frame a window manager gives
    # it), watched by a child process of its own that writes each moment on
    # a pipe.
    def __init__(self, width):
        self.maps = []
        self.pending = b""
        self.fd, out = os.pipe()
        if os.fork() == 0:
            os.close(self.fd)
            ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL: gone with its parent
            self.run(width, out)
            os._exit(0)
        os.close(out)
        os.set_blocking(self.fd, False)

    @staticmethod
    def run(width, out):
        dpy = x11.XOpenDisplay(None)
        if not dpy:
            return
        x11.XSelectInput(dpy, x11.XDefaultRootWindow(dpy), SubstructureNotifyMask)
        ev = XEvent()
        while True:
            x11.XNextEvent(dpy, ctypes.byref(ev))
            if ev.type != MapNotify:
                continue
            t = now_ms()
            root, gx, gy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
            w, h, b, d = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
            if x11.XGetGeometry(dpy, ev.window, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy),
                                ctypes.byref(w), ctypes.byref(h), ctypes.byref(b), ctypes.byref(d)) and \
                    w.value >= width:
                os.write(out, f"{t:.1f}\n".encode())

    def wait(self, start, limit_ms):
        while now_ms() < start + limit_ms:
            t = self.since(start)
            if t != "-":
                return float(t)
            time.sleep(0.002)
        return None

    def since(self, start):
        try:
            while chunk := os.read(self.fd, 4096):
                self.pending += chunk
        except BlockingIOError:
            pass
        *lines, self.pending = self.pending.split(b"\n")
        self.maps = self.maps[-50:] + [float(v) for v in lines if v]
        after = [t for t in self.maps if t >= start]
        return f"{after[-1]:.1f}" if after else "-"


class X11Point:
    def __init__(self, px, py):
        self.dpy = x11.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("cannot open the X display")
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.px, self.py = px, py

    def last(self):
        return "the root window read"

    def wait(self, want, limit_ms):
        end = now_ms() + limit_ms
        while now_ms() < end:
            img = x11.XGetImage(self.dpy, self.root, self.px, self.py, 1, 1, 0xFFFFFFFF, 2)
            if img:
                t = now_ms()
                v = x11.XGetPixel(img, 0, 0)
                x11.XDestroyImage(img)
                if near(((v >> 16) & 255, (v >> 8) & 255, v & 255), want):
                    return t
            time.sleep(0.002)
        return None


class GnomePoint:
    def __init__(self, px, py, connector):
        import gi

        gi.require_version("Gst", "1.0")
        from gi.repository import Gio, GLib, Gst

        Gst.init(None)
        self.Gst = Gst
        # Kept: GNOME ends a cast whose client's connection closes, and the
        # session bus's connection closes with its last reference.
        self.bus = bus = Gio.bus_get_sync(Gio.BusType.SESSION)

        def call(path, iface, method, args, reply):
            return bus.call_sync("org.gnome.Mutter.ScreenCast", path, iface, method, args,
                                 GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 30000,
                                 None).unpack()

        (session,) = call("/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                          GLib.Variant("(a{sv})", ({},)), "(o)")
        (stream,) = call(session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                         GLib.Variant("(sa{sv})", (connector, {"cursor-mode": GLib.Variant("u", 0)})), "(o)")
        self.px, self.py = px, py
        loop = GLib.MainLoop()
        node = []
        bus.signal_subscribe("org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.ScreenCast.Stream",
                             "PipeWireStreamAdded", stream, None, Gio.DBusSignalFlags.NONE,
                             lambda *a: (node.append(a[5].unpack()[0]), loop.quit()))
        GLib.timeout_add_seconds(30, loop.quit)
        call(session, "org.gnome.Mutter.ScreenCast.Session", "Start", None, None)
        loop.run()
        if not node:
            sys.exit("the screen cast gave no stream")
        # The frames are pulled as they come, all along.
        self.pipeline = Gst.parse_launch(
            f"pipewiresrc path={node[0]} always-copy=true ! videoconvert ! video/x-raw,format=RGBx "
            "! appsink name=sink sync=false max-buffers=4 drop=false")
        self.sink = self.pipeline.get_by_name("sink")
        self.pipeline.set_state(Gst.State.PLAYING)
        self.frames = 0
        self.last_rgb = None

    def pull(self, timeout_ms):
        # The point's colour in the next frame, if one comes within the time.
        sample = self.sink.emit("try-pull-sample", int(timeout_ms * self.Gst.MSECOND))
        if sample is None:
            return None
        buf = sample.get_buffer()
        width = sample.get_caps().get_structure(0).get_value("width")
        ok, info = buf.map(self.Gst.MapFlags.READ)
        if not ok:
            return None
        at = (self.py * width + self.px) * 4
        rgb = tuple(info.data[at:at + 3])
        buf.unmap(info)
        self.frames += 1
        self.last_rgb = rgb
        return rgb



def print_frames(point):
    # Each frame as it comes: "<ms> RRGGBB", the point's colour in it.
    while True:
        rgb = point.pull(100)
        if rgb is not None:
            print(f"{now_ms():.1f} {''.join(f'{v:02x}' for v in rgb)}", flush=True)


def main():
    kind, px, py = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if kind == "gnome":
        point = GnomePoint(px, py, sys.argv[4])
        print("ready", flush=True)
        print_frames(point)
        return
    load_x11()
    maps = MapWatch(int(sys.argv[4]))
    point = X11Point(px, py)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        n, rest = words[0], words[1:]
        try:
            asked = now_ms()
            if rest[0] == "mapped":
                t = maps.wait(asked, float(rest[1]))
                print(f"{n} {'ok' if t else 'err'} {f'{t:.1f}' if t else 'no window mapped in time'}", flush=True)
                continue
            if rest[0] != "shows":
                raise ValueError(f"unknown request {rest[0]}")
            c = rest[1]
            t = point.wait(tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)), float(rest[2]))
            status, text = ("ok", f"{t:.1f} {maps.since(asked)}") if t else ("err", f"not shown in time ({point.last()})")
        except Exception as e:  # a bad request is answered, not fatal
            status, text = "err", str(e)
        print(f"{n} {status} {text}".rstrip(), flush=True)


if __name__ == "__main__":
    main()
