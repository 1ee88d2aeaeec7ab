#!/usr/bin/env python3
# The screenshot road's watcher on a Wayland desk: a small X client of
# XWayland's display (where the program's panels are), driven by the
# benchmark on standard input, one request a line, "<n> <request>", answered
# "<n> ok <text>" or "<n> err <text>". Times are CLOCK_MONOTONIC in ms, the
# clock of the benchmark's process.hrtime.
#   paint X,Y,RRGGBB[;X,Y,RRGGBB…] MS  waits until a mapped window shows each
#                                      colour at its root point; answers when
#   gone X,Y,RRGGBB MS                 waits until no mapped window shows it
#   own                                takes the CLIPBOARD with a window of its own
#   drag X1 Y1 X2 Y2                   drags with button 1 (XTest)
#   dblclick X Y MS                    double-clicks there; answers the ms from
#                                      the second release until the CLIPBOARD
#                                      is taken, and the time of that release
import ctypes
import ctypes.util
import select
import sys
import time

x = ctypes.CDLL(ctypes.util.find_library("X11"))
xt = ctypes.CDLL(ctypes.util.find_library("Xtst"))

Window = ctypes.c_ulong
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.c_void_p]
x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCreateSimpleWindow.restype = Window
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, Window, ctypes.c_ulong]
x.XGetSelectionOwner.restype = Window
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
x.XChangeProperty.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_char_p, ctypes.c_int]
xt.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xt.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]

# Windows go away between a query and a read: their errors are expected.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(ERROR_HANDLER)

ZPixmap = 2
IsViewable = 2
SelectionClear = 29
AllPlanes = 0xFFFFFFFF

dpy = x.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the X display")
root = x.XDefaultRootWindow(dpy)
clipboard = x.XInternAtom(dpy, b"CLIPBOARD", 0)
owner = x.XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0)


def now_ms():
    return time.monotonic() * 1000


def children(w):
    r, p = Window(), Window()
    kids = ctypes.POINTER(Window)()
    n = ctypes.c_uint()
    if not x.XQueryTree(dpy, w, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n)):
        return []
    out = [kids[i] for i in range(n.value)]
    if kids:
        x.XFree(kids)
    return out


def mapped_windows():
    # Top levels and, under a reparenting manager (mutter), the clients in their frames.
    found = []
    for w in children(root):
        found.append(w)
        found.extend(children(w))
    return found


def pixel_at(w, rx, ry):
    a = XWindowAttributes()
    if not x.XGetWindowAttributes(dpy, w, ctypes.byref(a)) or a.map_state != IsViewable or a.depth < 24:
        return None
    wx, wy, child = ctypes.c_int(), ctypes.c_int(), Window()
    if not x.XTranslateCoordinates(dpy, w, root, 0, 0, ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(child)):
        return None
    lx, ly = rx - wx.value, ry - wy.value
    if not (0 <= lx < a.width and 0 <= ly < a.height):
        return None
    img = x.XGetImage(dpy, w, lx, ly, 1, 1, AllPlanes, ZPixmap)
    if not img:
        return None
    v = x.XGetPixel(img, 0, 0)
    x.XDestroyImage(img)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def shows(points):
    wins = mapped_windows()
    for (px, py, want) in points:
        if not any(near(pixel_at(w, px, py), want) for w in wins):
            return False
    return True


def near(got, want):
    return got is not None and max(abs(a - b) for a, b in zip(got, want)) <= 2


def parse_points(text):
    points = []
    for part in text.split(";"):
        px, py, c = part.split(",")
        points.append((int(px), int(py), tuple(int(c[i:i + 2], 16) for i in (0, 2, 4))))
    return points


def wait(cond, limit_ms):
    end = now_ms() + limit_ms
    while now_ms() < end:
        if cond():
            return now_ms()
        time.sleep(0.002)
    return None


def click(down, button=1):
    xt.XTestFakeButtonEvent(dpy, button, 1 if down else 0, 0)


def move(px, py):
    xt.XTestFakeMotionEvent(dpy, -1, px, py, 0)


def events():
    ev = ctypes.create_string_buffer(192)
    while x.XPending(dpy):
        x.XNextEvent(dpy, ev)
        yield ctypes.c_int.from_buffer(ev).value


def request(words):
    what = words[0]
    if what == "paint":
        t = wait(lambda: shows(parse_points(words[1])), float(words[2]))
        return ("ok", f"{t:.1f}") if t else ("err", "not painted in time")
    if what == "gone":
        t = wait(lambda: not shows(parse_points(words[1])), float(words[2]))
        return ("ok", f"{t:.1f}") if t else ("err", "still shown")
    if what == "own":
        list(events())
        x.XSetSelectionOwner(dpy, clipboard, owner, 0)
        x.XSync(dpy, 0)
        return ("ok", "") if x.XGetSelectionOwner(dpy, clipboard) == owner else ("err", "the CLIPBOARD was not taken")
    if what == "drag":
        x1, y1, x2, y2 = (int(v) for v in words[1:5])
        move(x1, y1)
        x.XSync(dpy, 0)
        time.sleep(0.05)
        click(True)
        for i in range(1, 11):
            move(x1 + (x2 - x1) * i // 10, y1 + (y2 - y1) * i // 10)
            x.XSync(dpy, 0)
            time.sleep(0.03)
        click(False)
        x.XSync(dpy, 0)
        return ("ok", "")
    if what == "dblclick":
        # As the X11 road's probe clicks (road_bench.cpp) and a user does: two
        # clicks 60 ms apart, timed from the second release, which is when the
        # page's double click comes.
        px, py, limit = int(words[1]), int(words[2]), float(words[3])
        move(px, py)
        x.XSync(dpy, 0)
        time.sleep(0.12)
        click(True)
        click(False)
        x.XSync(dpy, 0)
        time.sleep(0.06)
        list(events())
        click(True)
        click(False)
        x.XFlush(dpy)
        t0 = now_ms()
        fd = x.XConnectionNumber(dpy)
        end = t0 + limit
        while now_ms() < end:
            if SelectionClear in events():
                return ("ok", f"{now_ms() - t0:.1f} {t0:.1f}")
            select.select([fd], [], [], 0.005)
        return ("err", "the CLIPBOARD was not taken in time")
    return ("err", f"unknown request {what}")


def main():
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        n, rest = words[0], words[1:]
        try:
            status, text = request(rest)
        except Exception as e:  # a bad request is answered, not fatal
            status, text = "err", str(e)
        print(f"{n} {status} {text}".rstrip(), flush=True)


if __name__ == "__main__":
    main()
