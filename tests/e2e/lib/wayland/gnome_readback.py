#!/usr/bin/env python3
# One frame of GNOME's screen, read through org.gnome.Mutter.ScreenCast (the
# compositor's own, no portal and no dialog) into a PNG, pointer left out.
#   gnome_readback.py monitor CONNECTOR FILE
#   gnome_readback.py area X,Y,W,H FILE
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

LIMIT_S = 30


def main():
    what, target, out = sys.argv[1:4]
    Gst.init(None)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(path, iface, method, args, reply):
        return bus.call_sync("org.gnome.Mutter.ScreenCast", path, iface, method, args,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 30000, None).unpack()

    (session,) = call("/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                      GLib.Variant("(a{sv})", ({},)), "(o)")
    props = {"cursor-mode": GLib.Variant("u", 0)}
    if what == "monitor":
        (stream,) = call(session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                         GLib.Variant("(sa{sv})", (target, props)), "(o)")
    else:
        x, y, w, h = (int(v) for v in target.split(","))
        (stream,) = call(session, "org.gnome.Mutter.ScreenCast.Session", "RecordArea",
                         GLib.Variant("(iiiia{sv})", (x, y, w, h, props)), "(o)")
    loop = GLib.MainLoop()
    node = []
    failure = []

    def added(conn, sender, path, iface, signal, params):
        node.append(params.unpack()[0])
        loop.quit()

    bus.signal_subscribe("org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                         stream, None, Gio.DBusSignalFlags.NONE, added)

    def late():
        failure.append("no answer in time")
        loop.quit()
        return False

    timer = GLib.timeout_add_seconds(LIMIT_S, late)
    call(session, "org.gnome.Mutter.ScreenCast.Session", "Start", None, None)
    loop.run()
    if failure:
        raise SystemExit(f"the screen cast gave no stream: {failure[0]}")
    GLib.source_remove(timer)
    pipeline = Gst.parse_launch(
        f"pipewiresrc path={node[0]} always-copy=true ! videoconvert ! video/x-raw,format=RGB ! pngenc snapshot=true "
        f"! filesink location={out}")
    pipeline.set_state(Gst.State.PLAYING)
    msg = pipeline.get_bus().timed_pop_filtered(LIMIT_S * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    try:
        call(session, "org.gnome.Mutter.ScreenCast.Session", "Stop", None, None)
    except GLib.Error:
        pass
    if msg is None:
        raise SystemExit("no frame in time")
    if msg.type == Gst.MessageType.ERROR:
        err, dbg = msg.parse_error()
        raise SystemExit(f"the frame was not read: {err.message} ({dbg})")


if __name__ == "__main__":
    main()
