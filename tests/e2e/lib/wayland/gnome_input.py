#!/usr/bin/env python3
# Keys and the pointer on a GNOME desk through org.gnome.Mutter.RemoteDesktop
# (no dialog for a host process). Absolute pointer moves go over a screen
# cast stream of the monitor, made with the remote-desktop session's id.
# Requests on standard input, "<n> <request>", answered "<n> ok" / "<n> err <why>":
#   ready                    once the session runs
#   key CODE 1|0             an evdev key code pressed or released
#   move CONNECTOR X Y       the pointer to a point of that monitor (its layout coordinates)
#   button CODE 1|0          a pointer button (BTN_LEFT 272)
import json
import subprocess
import sys

from gi.repository import Gio, GLib

RD = "org.gnome.Mutter.RemoteDesktop"
SC = "org.gnome.Mutter.ScreenCast"


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(dest, path, iface, method, args=None, reply=None):
        return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, 30000, None).unpack()

    (rd,) = call(RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession", None, "(o)")
    (sid,) = call(RD, rd, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (RD + ".Session", "SessionId")), "(v)")
    (sc,) = call(SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                 GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", sid)},)), "(o)")
    # A stream for every monitor, made before the start: moves are told over them.
    here = __file__.rsplit("/", 1)[0]
    monitors = json.loads(subprocess.run([sys.executable, f"{here}/gnome_monitors.py", "state"], check=True,
                                         capture_output=True, text=True).stdout)
    streams = {}
    for m in monitors:
        (streams[m["name"]],) = call(SC, sc, SC + ".Session", "RecordMonitor",
                                     GLib.Variant("(sa{sv})", (m["name"], {"cursor-mode": GLib.Variant("u", 2)})), "(o)")
    call(RD, rd, RD + ".Session", "Start")
    # The first key after the start does not arrive: a Shift tap is that key.
    for state in (True, False):
        call(RD, rd, RD + ".Session", "NotifyKeyboardKeycode", GLib.Variant("(ub)", (54, state)))

    for line in sys.stdin:
        parts = line.split()
        if len(parts) < 2:
            continue
        n, what = parts[0], parts[1]
        try:
            if what == "ready":
                pass
            elif what == "key":
                call(RD, rd, RD + ".Session", "NotifyKeyboardKeycode", GLib.Variant("(ub)", (int(parts[2]), parts[3] == "1")))
            elif what == "move":
                call(RD, rd, RD + ".Session", "NotifyPointerMotionAbsolute",
                     GLib.Variant("(sdd)", (streams[parts[2]], float(parts[3]), float(parts[4]))))
            elif what == "button":
                call(RD, rd, RD + ".Session", "NotifyPointerButton", GLib.Variant("(ib)", (int(parts[2]), parts[3] == "1")))
            else:
                raise RuntimeError(f"no request {what}")
            print(f"{n} ok", flush=True)
        except (RuntimeError, GLib.Error, KeyError) as e:
            print(f"{n} err {e}", flush=True)


if __name__ == "__main__":
    main()
