#!/usr/bin/env python3
# The dialogs a program has open, as the accessibility registry lists them:
# prints a JSON list of {"title", "role", "showing", "texts"}, where texts are
# the dialog's labels and buttons in their order. With --press LABEL the
# button of that label in the first dialog showing is pressed (its action),
# as a click would. The program must run with its toolkit's accessibility
# bridge on (NO_AT_BRIDGE unset).
#   atspi_dialogs.py PID [--press LABEL]
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = {Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.FILE_CHOOSER}
TEXT_ROLES = {Atspi.Role.LABEL, Atspi.Role.PUSH_BUTTON, Atspi.Role.TEXT}


def button(node, label, depth=0):
    if depth > 40:
        return None
    try:
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == label:
            return node
    except Exception:
        return None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = button(child, label, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def texts_of(node, out, depth=0):
    if depth > 40:
        return
    try:
        role = node.get_role()
        name = node.get_name()
    except Exception:  # a node gone while being read
        return
    if role in TEXT_ROLES and name:
        out.append(name)
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            texts_of(child, out, depth + 1)


def main():
    pid = int(sys.argv[1])
    press = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--press" else None
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for j in range(app.get_child_count()):
            win = app.get_child_at_index(j)
            if win is None or win.get_role() not in DIALOG_ROLES:
                continue
            texts = []
            texts_of(win, texts)
            showing = win.get_state_set().contains(Atspi.StateType.SHOWING)
            found.append({
                "title": win.get_name(),
                "role": win.get_role_name(),
                "showing": showing,
                "texts": texts,
            })
            if press is not None and showing:
                target = button(win, press)
                if target is None:
                    sys.exit(f"no button {press} in the dialog {win.get_name()}: {texts}")
                # The dialog may be gone at once: nothing of it is read after.
                target.get_action_iface().do_action(0)
                print(json.dumps(found, ensure_ascii=False))
                return
    if press is not None:
        sys.exit(f"no dialog showing to press {press} in: {found}")
    print(json.dumps(found, ensure_ascii=False))


if __name__ == "__main__":
    main()
