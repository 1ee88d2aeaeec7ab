#!/usr/bin/python3
"""A stand-in for the desktop portal's GlobalShortcuts interface on a test's
own session bus. It keeps every call it is given, answers each request with a
Response signal as the portal does, and on the test's word fires Activated and
Deactivated for a bound shortcut.

The test's side, on the same object (interface org.tovik.test.FakePortal):
  Calls() -> s           every call so far, as JSON
  Press(s id)            Activated then Deactivated for `id` in the newest session
  FireIn(o session, s id) Activated for `id` in a given session
  Hold(s method)         from now on the answers to `method` (CreateSession's
                         Response, unregister's reply) wait for Release
  Release(s method)      the answers held for `method` given, in order, and no
                         more held

It also stands in for KDE's kglobalaccel (org.kde.kglobalaccel): a component
per session token, named by it, whose `unregister` calls are kept too.
"""
import json
import sys

from gi.repository import Gio, GLib

PORTAL_PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.tovik.test.FakePortal">
    <method name="Calls"><arg type="s" name="calls" direction="out"/></method>
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
    <method name="FireIn"><arg type="o" name="session" direction="in"/><arg type="s" name="id" direction="in"/></method>
    <method name="RefuseSessions"/>
    <method name="Hold"><arg type="s" name="method" direction="in"/></method>
    <method name="Release"><arg type="s" name="method" direction="in"/></method>
  </interface>
</node>
"""
ACCEL_XML = """
<node>
  <interface name="org.kde.KGlobalAccel">
    <method name="allComponents"><arg type="ao" direction="out"/></method>
    <method name="unregister">
      <arg type="s" name="componentUnique" direction="in"/><arg type="s" name="shortcutUnique" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
  </interface>
</node>
"""
COMPONENT_XML = """
<node>
  <interface name="org.kde.kglobalaccel.Component">
    <property name="uniqueName" type="s" access="read"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>
"""

calls = []
sessions = []  # newest last
# As the front end answers when no back end of the desk serves the interface.
refuse_sessions = False
# method -> the answers waiting for Release (functions that give them)
held = {}


def answer(method, give):
    if method in held:
        held[method].append(give)
    else:
        give()
conn = None
node = Gio.DBusNodeInfo.new_for_xml(XML)
session_node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
accel_node = Gio.DBusNodeInfo.new_for_xml(ACCEL_XML)
component_node = Gio.DBusNodeInfo.new_for_xml(COMPONENT_XML)
components = {}  # object path -> unique name


def on_accel_call(connection, sender, path, iface, method, params, invocation):
    if method == "allComponents":
        invocation.return_value(GLib.Variant("(ao)", (list(components),)))
    else:
        component, shortcut = params.unpack()
        calls.append({"method": "unregister", "component": component, "id": shortcut})
        known = component in components.values()
        answer("unregister", lambda: invocation.return_value(GLib.Variant("(b)", (known,))))


def on_component_property(connection, sender, path, iface, name):
    return GLib.Variant("s", components[path])


def sender_token(sender):
    return sender[1:].replace(".", "_")


def respond(sender, token, code, results, method=None):
    path = "%s/request/%s/%s" % (PORTAL_PATH, sender_token(sender), token)
    # The answer comes once the call has returned, as the portal does it.
    def emit():
        conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (code, results)))
        return False
    answer(method, lambda: GLib.idle_add(emit))
    return path


exported = {}  # session path -> its registration, gone at Close as the portal's


def on_session_call(connection, sender, path, iface, method, params, invocation):
    calls.append({"method": "Close", "session": path})
    if path in exported:
        conn.unregister_object(exported.pop(path))
    invocation.return_value(None)


def unpack_options(v):
    return {k: (val.unpack() if isinstance(val, GLib.Variant) else val) for k, val in v.items()}


def on_call(connection, sender, path, iface, method, params, invocation):
    args = params.unpack()
    if iface == "org.tovik.test.FakePortal":
        if method == "Calls":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(calls),)))
        elif method == "Press":
            fire(sessions[-1] if sessions else "/", args[0], True)
            invocation.return_value(None)
        elif method == "FireIn":
            fire(args[0], args[1], False)
            invocation.return_value(None)
        elif method == "RefuseSessions":
            global refuse_sessions
            refuse_sessions = True
            invocation.return_value(None)
        elif method == "Hold":
            held.setdefault(args[0], [])
            invocation.return_value(None)
        elif method == "Release":
            for give in held.pop(args[0], []):
                give()
            invocation.return_value(None)
        return
    if method == "CreateSession" and refuse_sessions:
        calls.append({"method": "CreateSession", "session": "", "sender": sender})
        request = respond(sender, args[0]["handle_token"], 2, {}, "CreateSession")
        invocation.return_value(GLib.Variant("(o)", (request,)))
    elif method == "CreateSession":
        options = args[0]
        session = "%s/session/%s/%s" % (PORTAL_PATH, sender_token(sender), options["session_handle_token"])
        exported[session] = conn.register_object(session, session_node.interfaces[0], on_session_call, None, None)
        sessions.append(session)
        token = options["session_handle_token"]
        if options.get("shortcuts") and "/component/" + token not in components:
            components["/component/" + token] = token
            conn.register_object("/component/" + token, component_node.interfaces[0], None, on_component_property, None)
        # The set given with the session (the earlier form of the interface).
        given = [{"id": i, **info} for i, info in options.get("shortcuts", [])]
        calls.append({"method": "CreateSession", "session": session, "sender": sender, "shortcuts": given})
        request = respond(sender, options["handle_token"], 0, {"session_handle": GLib.Variant("s", session)},
                          "CreateSession")
        invocation.return_value(GLib.Variant("(o)", (request,)))
    elif method == "BindShortcuts":
        session, shortcuts, parent, options = args
        bound = [{"id": i, **info} for i, info in shortcuts]
        calls.append({"method": "BindShortcuts", "session": session, "shortcuts": bound, "parent": parent})
        given = [(b["id"], {"description": GLib.Variant("s", b.get("description", "")),
                            "trigger_description": GLib.Variant("s", b.get("preferred_trigger", ""))})
                 for b in bound]
        request = respond(sender, options["handle_token"], 0, {"shortcuts": GLib.Variant("a(sa{sv})", given)})
        invocation.return_value(GLib.Variant("(o)", (request,)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def fire(session, shortcut_id, release):
    for signal in (["Activated", "Deactivated"] if release else ["Activated"]):
        conn.emit_signal(None, PORTAL_PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                         GLib.Variant("(osta{sv})", (session, shortcut_id, 0, {})))


def on_get_property(connection, sender, path, iface, name):
    return GLib.Variant("u", 1) if name == "version" else None


def on_bus(connection, name):
    global conn
    conn = connection
    conn.register_object(PORTAL_PATH, node.interfaces[0], on_call, on_get_property, None)
    conn.register_object(PORTAL_PATH, node.interfaces[1], on_call, None, None)
    conn.register_object("/kglobalaccel", accel_node.interfaces[0], on_accel_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("name lost", file=sys.stderr, flush=True)
    loop.quit()


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.kglobalaccel", Gio.BusNameOwnerFlags.NONE, None, None, None)
loop.run()
