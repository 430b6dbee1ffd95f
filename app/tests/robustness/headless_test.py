"""quav-proxy-headless as its users run it: its standard output left unread, a broken
configuration. Usage: headless_test.py PROXY_BIN [unittest arguments]."""

import http.client
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROXY_BIN = ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, bound=10.0):
    until = time.monotonic() + bound
    while time.monotonic() < until:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def status_of(port, path, timeout):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        return connection.getresponse().status
    except OSError:
        return None
    finally:
        connection.close()


class HeadlessTest(unittest.TestCase):
    def start(self, config_text, port, env=None):
        self.dir = tempfile.TemporaryDirectory()
        config = os.path.join(self.dir.name, "config.json")
        with open(config, "w") as f:
            f.write(config_text)
        self.proc = subprocess.Popen([PROXY_BIN, config], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.addCleanup(self.stop)
        self.assertTrue(wait_listening(port), "the proxy did not listen")

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.dir.cleanup()

    def test_unread_output_holds_up_no_other_route(self):
        port = free_port()
        self.start(json.dumps({"port": port, "key": "", "mode": "dev", "url": "127.0.0.1:9"}),
                   port)
        # Page messages until the pipe is full and they are held up: far more than a pipe holds.
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=0.5)
        held_up = False
        for _ in range(100000):
            try:
                connection.request("GET", "/module/failKey")
                connection.getresponse().read()
            except OSError:
                held_up = True
                break
        connection.close()
        self.assertTrue(held_up, "page messages never waited for the reader")
        started = time.monotonic()
        self.assertEqual(status_of(port, "/", timeout=2), 404)
        self.assertLess(time.monotonic() - started, 1.0)

    def test_configuration_error_is_printed(self):
        # The fallback configuration listens on the default port.
        self.start("{ not json", 26104)
        ready, _, _ = select.select([self.proc.stdout], [], [], 5)
        self.assertTrue(ready, "nothing printed")
        self.assertIn("config.json", self.proc.stdout.readline().decode())

    def test_log_filter_admits_targets_by_prefix(self):
        # "tolvane" admits the forwarder's "tolvane::error" records, as in the tray program.
        port = free_port()
        env = dict(os.environ, QUAV_LOG="tolvane=error", NO_COLOR="1")
        self.start(json.dumps({"port": port, "key": "", "mode": "dev", "url": "127.0.0.1:9"}),
                   port, env)
        self.assertEqual(status_of(port, "/module/login", timeout=5), 200)
        self.assertEqual(status_of(port, "/x", timeout=5), 500)
        output = b""
        while b"Request failed" not in output:
            ready, _, _ = select.select([self.proc.stdout], [], [], 5)
            self.assertTrue(ready, f"no forwarder record in {output!r}")
            output += os.read(self.proc.stdout.fileno(), 65536)
        record = next(line for line in output.decode().splitlines() if "Request failed" in line)
        self.assertIn("tolvane::error", record)


if __name__ == "__main__":
    PROXY_BIN = sys.argv.pop(1)
    unittest.main()
