"""Prints the accessibility tree of the tray program's windows as JSON lines, one per node:
{"window": title, "depth": n, "role": ..., "name": ..., "text": ..., "states": [...]}.

Run with the system Python, which has the AT-SPI bindings (python3-gi, gir1.2-atspi-2.0).
"""

import json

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


def walk(node, window, depth):
    try:
        role, name = node.get_role_name(), node.get_name()
    except Exception:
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
