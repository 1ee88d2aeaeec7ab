#!/usr/bin/env python3
# One org.freedesktop.portal.Screenshot call (interactive false), as a host
# program makes it: prints the milliseconds to the Response, and moves the
# picture the portal wrote to FILE.
#   portal_screenshot.py FILE
import os
import shutil
import sys
import time
from urllib.parse import unquote, urlparse

from gi.repository import Gio, GLib

LIMIT_S = 30


def main():
    out = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    token = f"t{os.getpid()}"
    sender = bus.get_unique_name()[1:].replace(".", "_")
    handle = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    loop = GLib.MainLoop()
    result = []

    def response(conn, sender_name, path, iface, signal, params):
        result.append(params.unpack())
        loop.quit()

    bus.signal_subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", handle, None,
                         Gio.DBusSignalFlags.NONE, response)
    t0 = time.monotonic()
    bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot",
                  "Screenshot", GLib.Variant("(sa{sv})", ("", {"handle_token": GLib.Variant("s", token),
                                                                "interactive": GLib.Variant("b", False)})),
                  GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, LIMIT_S * 1000, None)
    GLib.timeout_add_seconds(LIMIT_S, loop.quit)
    loop.run()
    ms = round((time.monotonic() - t0) * 1000)
    if not result:
        raise SystemExit("the portal did not answer in time")
    code, results = result[0]
    if code != 0:
        raise SystemExit(f"the portal answered {code}")
    path = unquote(urlparse(results["uri"]).path)
    shutil.move(path, out)
    print(ms)


if __name__ == "__main__":
    main()
