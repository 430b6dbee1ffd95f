"""Prints the accessibility tree of the tray program's windows as JSON lines, one per node:
{"window": title, "depth": n, "role": ..., "name": ..., "text": ..., "states": [...]}.
With the arguments --act ROLE NAME it prints nothing and does the first action (a click) of the
first node with that role and name instead; its exit status says whether it found one.

Run with the system Python, which has the AT-SPI bindings (python3-gi, gir1.2-atspi-2.0).
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = ("enabled", "sensitive", "showing", "visible")


def text_of(node):
    try:
        text = node.get_text_iface()
        return text.get_text(0, text.get_character_count()) if text else ""
    except Exception:
        return ""


ACT = sys.argv[2:4] if sys.argv[1:2] == ["--act"] else None


def walk(node, window, depth):
    try:
        role, name = node.get_role_name(), node.get_name()
    except Exception:
        return
    if ACT is not None:
        if [role, name] == ACT:
            node.get_action_iface().do_action(0)
            sys.exit(0)
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), window, depth + 1)
        return
    states = node.get_state_set()
    print(json.dumps({"window": window, "depth": depth, "role": role, "name": name,
                      "text": text_of(node),
                      "states": [s for s in STATES
                                 if states.contains(getattr(Atspi.StateType, s.upper()))]},
                     ensure_ascii=False))
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), window, depth + 1)


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None or app.get_name() != "quav-proxy":
        continue
    for j in range(app.get_child_count()):
        frame = app.get_child_at_index(j)
        walk(frame, frame.get_name(), 0)
if ACT is not None:
    sys.exit(1)
