#!/usr/bin/env python3
# GNOME's monitors through org.gnome.Mutter.DisplayConfig.
#   state         the logical monitors left to right, as JSON: name (connector),
#                 x, y, width, height (layout), scale, pixelWidth, pixelHeight
#   apply JSON    lays the monitors out left to right, the first primary, each
#                 at its "scale" ([{"scale": 2}, {"scale": 1}]); a scale the
#                 monitor's mode does not support is an error
import json
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


# A generous limit: on a loaded machine the shell, busy laying out its
# monitors, has been seen to take over 20 s to answer.
def call(method, args=None, reply=None):
    return bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                         "org.gnome.Mutter.DisplayConfig", method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 120000, None).unpack()


def current():
    serial, monitors, logical, props = call("GetCurrentState", None, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
    return serial, monitors, logical, props


def mode_of(monitor):
    for mode in monitor[1]:
        if mode[6].get("is-current"):
            return mode
    for mode in monitor[1]:
        if mode[6].get("is-preferred"):
            return mode
    return monitor[1][0]


def state():
    serial, monitors, logical, props = current()
    by_connector = {m[0][0]: m for m in monitors}
    physical_layout = props.get("layout-mode", 2) == 2
    out = []
    for x, y, scale, transform, primary, members, _ in logical:
        mode = mode_of(by_connector[members[0][0]])
        w, h = mode[1], mode[2]
        lw, lh = (w, h) if physical_layout else (round(w / scale), round(h / scale))
        out.append({"name": members[0][0], "x": x, "y": y, "width": lw, "height": lh, "scale": scale,
                    "pixelWidth": w, "pixelHeight": h, "primary": bool(primary)})
    out.sort(key=lambda m: (m["x"], m["y"]))
    return out


def apply(wanted):
    serial, monitors, logical, props = current()
    physical_layout = props.get("layout-mode", 2) == 2
    monitors = sorted(monitors, key=lambda m: m[0][0])
    if len(monitors) < len(wanted):
        raise SystemExit(f"{len(wanted)} monitors asked for, {len(monitors)} there")
    configs, x = [], 0
    for i, (monitor, want) in enumerate(zip(monitors, wanted)):
        mode = mode_of(monitor)
        scale = float(want.get("scale", 1))
        if not any(abs(s - scale) < 1e-6 for s in mode[5]):
            raise SystemExit(f"{monitor[0][0]} ({mode[1]}x{mode[2]}) has no scale {scale}; it has {list(mode[5])}")
        configs.append((x, 0, scale, 0, i == 0, [(monitor[0][0], mode[0], {})]))
        x += mode[1] if physical_layout else round(mode[1] / scale)
    args = GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, configs, {}))
    call("ApplyMonitorsConfig", args)


def apply_until_there(wanted, tries=4):
    # A shell still busy starting may not answer in time, and a configuration
    # changed meanwhile (a new serial) is refused: asked again then.
    for attempt in range(tries):
        try:
            apply(wanted)
        except GLib.Error as e:
            if attempt == tries - 1:
                raise SystemExit(f"the monitors were not laid out: {e.message}")
            continue
        if [m["scale"] for m in state()][:len(wanted)] == [float(w.get("scale", 1)) for w in wanted]:
            return


if sys.argv[1] == "state":
    print(json.dumps(state()))
else:
    apply_until_there(json.loads(sys.argv[2]))
