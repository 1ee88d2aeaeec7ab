#!/usr/bin/env python3
"""Prints, as JSON, the menu items the program with this process id shows
through the accessibility bus: text, key equivalent, and whether each is
showing and selected.   menu_items.py <pid>"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, out, depth=0):
    if node is None or depth > 30:
        return
    try:
        role = node.get_role()
    except Exception:
        return
    if role in (Atspi.Role.MENU_ITEM, Atspi.Role.SEPARATOR):
        states = node.get_state_set()
        key = ""
        try:
            if Atspi.Action.get_n_actions(node) > 0:
                key = Atspi.Action.get_key_binding(node, 0) or ""
        except Exception:
            pass
        out.append({
            "role": "separator" if role == Atspi.Role.SEPARATOR else "item",
            "name": node.get_name() or "",
            "key": key,
            "showing": states.contains(Atspi.StateType.SHOWING),
            "selected": states.contains(Atspi.StateType.SELECTED) or states.contains(Atspi.StateType.FOCUSED),
        })
    for i in range(node.get_child_count()):
        try:
            walk(node.get_child_at_index(i), out, depth + 1)
        except Exception:
            pass


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, out)
        except Exception:
            pass
    print(json.dumps(out, ensure_ascii=False))


main()
