#!/usr/bin/env python3
"""Without a session bus the program keeps its single-instance lock and socket in a directory of
its user's own, never in the shared temporary directory, where another user may have planted
them first.

Usage: instance_lock_test.py PROGRAM. Run it under a virtual display.
"""
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import fcntl
import unittest

PROGRAM = sys.argv[1]
IDENTIFIER = "com.zelkor.quav-porxy"
OTHER_USER = 65534  # "nobody"


class InstanceLockTest(unittest.TestCase):
    def folder(self):
        path = tempfile.mkdtemp(prefix="quav-instance-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def test_a_lock_planted_in_the_shared_temporary_directory_is_ignored(self):
        shared = self.folder()
        os.chmod(shared, 0o1777)
        # Another user's lock, held, and a socket to catch what a second copy would hand over.
        planted = os.path.join(shared, f"{IDENTIFIER}-{os.getuid()}")
        lock = open(planted + ".lock", "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        catcher = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(catcher.close)
        catcher.bind(planted + ".sock")
        catcher.listen(1)
        catcher.settimeout(0.1)
        if os.getuid() == 0:
            for path in (planted + ".lock", planted + ".sock"):
                os.chown(path, OTHER_USER, OTHER_USER)

        folder = self.folder()
        os.makedirs(os.path.join(folder, "conf"))
        with open(os.path.join(folder, "conf", "config.json"), "w") as f:
            json.dump({"port": 0, "key": ""}, f)
        program = shutil.copy(PROGRAM, os.path.join(folder, "quav-proxy"))
        cache = self.folder()
        env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
        env.update(TMPDIR=shared, XDG_CACHE_HOME=cache, NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        process = subprocess.Popen([program], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)

        private = os.path.join(cache, IDENTIFIER)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not os.path.exists(os.path.join(private, "instance.sock")):
            self.assertIsNone(process.poll(), "the program ended: it took the planted lock for a running copy")
            try:
                catcher.accept()
                self.fail("the program handed its arguments to the planted socket")
            except socket.timeout:
                pass
        self.assertIsNone(process.poll())
        info = os.lstat(private)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (os.getuid(), 0o700))
        info = os.lstat(os.path.join(private, "instance.lock"))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (os.getuid(), 0o600))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
