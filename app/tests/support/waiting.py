"""Polling and port helpers shared by the window tests."""

import socket
import time


def wait_for(condition, what="condition", timeout=20.0, failure=AssertionError):
    """Polls `condition` every 0.1 s and returns its first true value; raises `failure` after
    `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise failure(f"timed out waiting for {what}")


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
