#!/usr/bin/env python3
"""The global page object of the desktop layer, seen from embedded and remote pages.

Usage: bridge_test.py BRIDGE_PROBE
Starts an Xvfb of its own, runs the probe application, and checks what its pages report.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

PROBE = sys.argv[1]
# The probe's own GLib log lines: "(bridge_probe:123): Gtk-WARNING **: ..." and the like.
GLIB_WARNING = re.compile(r"\(bridge_probe:\d+\): (?:[\w-]+-)?(?:WARNING|CRITICAL|ERROR) \*\*")

EXPECTED = {
    "app-api": "object",
    "echo": {"x": 1},
    "fail": {"code": 7},
    "nope": "command nope not found",
    "drop": "the call was not answered",
    "app-plugin": "plugin nothing not found",
    "autostart": [False, None, True, None, False],
    "open-path": "address not allowed by the shell scope",
    "open-file-url": "address not allowed by the shell scope",
    "open-https": "opened",
    "ping": {"n": 1},
    "duplicate": "a window with that label already exists",
    "created-popup": True,
    "created-other": True,
    "created-quav-login": True,
    # Remote pages: the object only in the named windows, and the native side refuses a
    # forged request from any other window.
    "remote-api-popup": "object",
    "remote-api-quav-login": "object",
    "remote-api-other": "undefined",
    "remote-raw-popup": {"id": 999, "ok": True, "value": {"from": "popup"}},
    "remote-raw-quav-login": {"id": 999, "ok": True, "value": {"from": "quav-login"}},
    "remote-raw-other": {"id": 999, "ok": False, "value": "this page may not use the page API"},
    # "localhost" on another port is another program's page, even in a named window.
    "remote-api-other-port": "undefined",
    "remote-raw-other-port": {"id": 999, "ok": False, "value": "this page may not use the page API"},
    "remote-plugin-popup": "command plugin:autostart|is_enabled not allowed on this page",
    "remote-plugin-quav-login": "command plugin:autostart|is_enabled not allowed on this page",
    "remote-ping-popup": {"n": 2},
    "remote-ping-quav-login": {"n": 2},
    "destroyed": "closeme",
}


class BridgeTest(unittest.TestCase):
    def test_page_object_access_commands_events_and_windows(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            display = ":" + f.readline().strip()
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.terminate)

        # A default handler for https that records the address instead of opening a browser.
        home = tempfile.mkdtemp(prefix="bridge-home-")
        opened = os.path.join(home, "opened.txt")
        os.makedirs(os.path.join(home, "data", "applications"))
        with open(os.path.join(home, "data", "applications", "probe-open.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=probe-open\n"
                    f"Exec=sh -c 'echo \"$1\" > {opened}' sh %u\n"
                    "MimeType=x-scheme-handler/https;\n")
        os.makedirs(os.path.join(home, "config"))
        with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=probe-open.desktop\n")
        env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))

        out_path = os.path.join(home, "stdout.txt")
        with open(out_path, "w") as out:
            probe = subprocess.Popen([PROBE], env=env, stdout=out, stderr=subprocess.STDOUT)
            self.addCleanup(probe.wait)
            self.addCleanup(probe.kill)
            seen = {}
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and set(seen) != set(EXPECTED):
                time.sleep(0.2)
                with open(out_path) as f:
                    for line in f:
                        if "PROBE " in line:
                            name, _, value = line.split("PROBE ", 1)[1].strip().partition(" ")
                            seen[name] = json.loads(value)
        with open(out_path) as f:
            output = f.read()
        self.assertIsNone(GLIB_WARNING.search(output), "a warning on standard error")
        self.assertNotIn("JS ERROR", output, "a script error in a page")
        for name, value in EXPECTED.items():
            self.assertEqual(seen.get(name), value, name)
        self.assertEqual(set(seen), set(EXPECTED))
        deadline = time.monotonic() + 10
        while not os.path.exists(opened) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(opened) as f:
            self.assertEqual(f.read().strip(), "https://example.com/probe")
        # The entry left enabled starts the program with its launch arguments.
        with open(os.path.join(home, "config", "autostart", "bridge-probe.desktop")) as f:
            self.assertIn('\nExec="%s" "--flag1" "--flag2"\n' % os.path.realpath(PROBE), f.read())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
