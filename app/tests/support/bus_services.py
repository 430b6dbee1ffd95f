"""Ends the services that this test's private session bus started (the accessibility bus and its
registry among them): they would outlive the test and hold its output open, so ctest would wait
for them until its time-out."""

import os
import signal


def end_bus_services():
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "").encode()
    if not address:
        return
    marker = b"DBUS_SESSION_BUS_ADDRESS=" + address
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if marker in environ:
            try:
                os.kill(int(pid), signal.SIGTERM)
            except OSError:
                pass
