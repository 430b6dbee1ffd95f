#!/usr/bin/env python3
"""The real tray program under a virtual display of its own, with an XEmbed tray host, a
StatusNotifierItem watcher and host, both or neither.

Usage: tray_app_test.py PROGRAM CLOSE_HELPER ARTIFACTS_DIR [unittest names...]
Run it inside `dbus-run-session` for a session bus; each run starts its own Xvfb.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bus_services import end_bus_services  # noqa: E402
from waiting import free_port, wait_for  # noqa: E402

PROGRAM, CLOSE_HELPER, ARTIFACTS = sys.argv[1:4]
TITLE = "쿠델 연계 프로그램"
LOGO_TEAL = "#14948F"
# The program's own GLib log lines: "(quav-proxy:123): Gtk-WARNING **: ..." and the like.
GLIB_WARNING = re.compile(r"\(quav-proxy:\d+\): (?:[\w-]+-)?(?:WARNING|CRITICAL|ERROR) \*\*")
WATCHER = "org.kde.StatusNotifierWatcher"


def listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/1.1 404")
        except OSError:
            return False


class Display:
    """An Xvfb of our own (display number chosen by the server) with the trays asked for: an
    XEmbed tray host (trayer) and/or a StatusNotifierItem watcher with its host."""

    def __init__(self, xembed=True, notifier=False):
        self.xembed, self.notifier = xembed, notifier
        self.tray = self.watcher = self.host = None
        # With Xvfb servers starting side by side, a tray host now and then cannot open the display
        # its server reported, and exits: such a pair is replaced.
        for _ in range(3):
            self._start()
            try:
                if xembed:
                    wait_for(self._tray_shown, what="the tray host", timeout=10)
                if notifier:
                    self.start_notifier_host()
                return
            except AssertionError:
                self.close()
        raise AssertionError("no display with its trays after three attempts")

    def _start(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.name = ":" + f.readline().strip()
        # No accessibility bridge for the program or the tray host: its bus services would outlive
        # the test and hold its output, and starting it waits on a session bus that tests running
        # beside this one may keep busy.
        self.env = dict(os.environ, DISPLAY=self.name, NO_AT_BRIDGE="1")
        if self.xembed:
            self.tray = subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                 "--heighttype", "pixel", "--height", "30", "--SetDockType", "true"],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _tray_shown(self):
        # The program must find the tray's manager, which the host claims before it shows itself.
        if self.tray.poll() is not None:
            raise AssertionError("the tray host ended")
        return self.run("xdotool", "search", "--onlyvisible", "--class", "trayer").stdout

    def start_notifier_host(self):
        """Debian's StatusNotifierWatcher and a bar at the top of the screen that hosts items."""
        self.start_watcher()
        self.start_host()

    def start_watcher(self):
        self.watcher = subprocess.Popen(["status-notifier-watcher"], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The watcher owns its name a moment before its object answers.
        wait_for(watcher_answers, what="the watcher on the bus", timeout=10)

    def start_host(self):
        self.host = subprocess.Popen(["gtk-sni-tray-standalone", "--top", "--end", "--size", "30"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: watcher_property("IsStatusNotifierHostRegistered"),
                 what="the host registered with the watcher", timeout=10)

    def stop_notifier_host(self):
        for p in (self.host, self.watcher):
            p.terminate()
            p.wait(timeout=10)
        self.host = self.watcher = None

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)

    def close(self):
        for p in (self.host, self.watcher, self.tray, self.xvfb):
            if p:
                p.terminate()
                p.wait(timeout=10)
        self.host = self.watcher = self.tray = None


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION)


def bus_call(name, path, interface, method, args=None, reply=None):
    return bus().call_sync(name, path, interface, method, args,
                           GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 5000).unpack()


def bus_has(name):
    return name in bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListNames", reply="(as)")[0]


def watcher_property(name):
    return bus_call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (WATCHER, name)), "(v)")[0]


def watcher_answers():
    if not bus_has(WATCHER):
        return False
    try:
        watcher_property("IsStatusNotifierHostRegistered")
        return True
    except GLib.Error:
        return False


class NotifierItem:
    """The program's StatusNotifierItem as a host sees it, on the bus."""

    def __init__(self, service):
        self.service = service

    def property(self, name):
        return bus_call(self.service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]

    def call(self, method, args):
        bus_call(self.service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, args)

    def menu(self):
        """The menu's entries, top to bottom: (id, label) or (id, "separator")."""
        _, (_, _, children) = bus_call(self.service, self.property("Menu"), "com.canonical.dbusmenu",
                                       "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                       "(u(ia{sv}av))")
        return [(child[0], child[1].get("label", child[1].get("type"))) for child in children]

    def click(self, label):
        item_id = next(i for i, text in self.menu() if text == label)
        bus_call(self.service, self.property("Menu"), "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))


class TrayApp:
    """A copy of the program in a temporary directory (its resource directory)."""

    def __init__(self, display, config=None, env=None):
        self.display = display
        self.dir = tempfile.mkdtemp(prefix="quav-tray-")
        self.program = os.path.join(self.dir, "quav-proxy")
        shutil.copy(PROGRAM, self.program)
        if config is not None:
            os.makedirs(os.path.join(self.dir, "conf"))
            with open(os.path.join(self.dir, "conf", "config.json"), "w") as f:
                f.write(config if isinstance(config, str) else json.dumps(config))
        self.env = dict(display.env, QUAV_LOG="quav::desktop=debug", NO_COLOR="1",
                        XDG_CONFIG_HOME=os.path.join(self.dir, "xdg-config"))
        self.env.update(env or {})
        self.out_path = os.path.join(self.dir, "stdout.txt")
        self.out = open(self.out_path, "w")
        self.started = time.monotonic()
        self.process = subprocess.Popen([self.program], cwd=self.dir, env=self.env,
                                        stdout=self.out, stderr=subprocess.STDOUT)

    def stdout(self):
        with open(self.out_path) as f:
            return f.read()

    def main_window(self):
        return wait_for(lambda: self._search("--name", f"^{TITLE}$"), what="main window")[0]

    def embedded_icon(self):
        """The XEmbed icon's geometry once it sits inside the tray host at the screen's top right."""
        for wid in self._search("--onlyvisible", "--name", "^quav-proxy$"):
            geometry = self.display.run("xdotool", "getwindowgeometry", "--shell", wid).stdout
            fields = dict(line.split("=") for line in geometry.split())
            if 1 < int(fields["WIDTH"]) <= 32 and int(fields["X"]) > 1000 and int(fields["Y"]) < 30:
                return fields
        return None

    def tray_icon(self):
        fields = wait_for(self.embedded_icon, what="tray icon embedded in the tray host")
        return int(fields["X"]) + int(fields["WIDTH"]) // 2, int(fields["Y"]) + int(fields["HEIGHT"]) // 2

    def notifier_item(self):
        """The program's item once it is registered with the watcher."""
        service = f"org.kde.StatusNotifierItem-{self.process.pid}-1"
        wait_for(lambda: service in watcher_property("RegisteredStatusNotifierItems"),
                 what="the item registered with the watcher")
        return NotifierItem(service)

    def notifier_icon(self, artifact=None):
        """The icon's position in the StatusNotifierItem host's bar, found by the shield's teal."""
        strip = os.path.join(self.dir, "strip.png")

        def placed():
            self.display.run("import", "-window", "root", "-crop", "1280x40+0+0", "+repage", strip)
            mask = ["convert", strip, "-alpha", "off", "-fuzz", "6%", "-fill", "black", "+opaque",
                    LOGO_TEAL, "-fill", "white", "-opaque", LOGO_TEAL, "-format"]
            if float(self.display.run(*mask, "%[fx:mean*w*h]", "info:").stdout or 0) < 20:
                return None
            size, x, y = self.display.run(*mask, "%@", "info:").stdout.replace("+", " ").split()
            w, h = size.split("x")
            return int(x) + int(w) // 2, int(y) + int(h) // 2
        position = wait_for(placed, what="the icon in the StatusNotifierItem host")
        if artifact:
            os.makedirs(ARTIFACTS, exist_ok=True)
            shutil.copy(strip, os.path.join(ARTIFACTS, artifact))
        return position

    def viewable(self, wid):
        return "IsViewable" in self.display.run("xwininfo", "-id", wid).stdout

    def _search(self, *args):
        return self.display.run("xdotool", "search", *args).stdout.split()

    def click_icon(self, button, repeat=1):
        x, y = self.tray_icon()
        self.display.run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat),
                         "--delay", "80", str(button))

    def choose_menu_entry(self, downs):
        """Opens the tray menu with a right click and picks the entry `downs` steps down."""
        time.sleep(1)  # the previous menu must have let go of its pointer and keyboard grab
        visible = lambda: set(self._search("--onlyvisible", "--pid", str(self.process.pid)))
        before = visible()
        self.click_icon(3)
        wait_for(lambda: visible() - before, what="the tray menu")
        time.sleep(0.3)
        self.display.run("xdotool", "key", *(["Down"] * downs), "Return")

    def log_has(self, text, timeout=10.0):
        return wait_for(lambda: text in self.stdout(), what=repr(text), timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)
        self.out.close()
        output = self.stdout()
        shutil.rmtree(self.dir, ignore_errors=True)
        # Sanitizer builds report here, and GLib, GTK and WebKit warn here.
        for marker in ("ERROR: AddressSanitizer", "runtime error:"):
            if marker in output:
                raise AssertionError(output)
        if GLIB_WARNING.search(output):
            raise AssertionError("a warning on standard error:\n" + output)


class Fixture(unittest.TestCase):
    config = {"port": 0, "key": "", "mode": "", "url": ""}
    trays = {"xembed": True, "notifier": False}

    def setUp(self):
        self.display = Display(**self.trays)
        self.addCleanup(self.display.close)

    def start(self, **kwargs):
        kwargs.setdefault("config", self.config)
        app = TrayApp(self.display, **kwargs)
        self.addCleanup(app.stop)
        return app


class TrayAppTest(Fixture):
    def test_main_window_page_and_tray(self):
        app = self.start()
        wid = app.main_window()

        def laid_out_hints():
            # GTK names the window when it is realised and sets its size hints at its first layout.
            text = self.display.run("xprop", "-id", wid, "WM_NORMAL_HINTS", "WM_NAME").stdout
            return "minimum size" in text and text

        hints = wait_for(laid_out_hints, what="the main window's size hints")
        self.assertIn("program specified minimum size: 320 by 460", hints)
        self.assertIn("program specified maximum size: 320 by 460", hints)
        self.assertIn(TITLE, hints)
        app.tray_icon()
        time.sleep(2)  # let the page paint before the picture
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.display.run("import", "-window", "root", os.path.join(ARTIFACTS, "tray_app_main_window.png"))
        # The embedded page ran its script: it asked for its settings through the page object.
        self.assertNotIn("ReferenceError", app.stdout())
        self.assertNotIn("TypeError", app.stdout())

    def test_hide_item_toggles_and_retitles(self):
        app = self.start()
        wid = app.main_window()
        wait_for(lambda: app.viewable(wid), what="main visible")
        app.choose_menu_entry(1)
        wait_for(lambda: not app.viewable(wid), what="main hidden by the menu")
        app.log_has("menu item hide titled 보이기")
        app.choose_menu_entry(1)
        wait_for(lambda: app.viewable(wid), what="main shown by the menu")
        app.log_has("menu item hide titled 숨기기")

    def test_double_click_shows_only_a_hidden_window(self):
        app = self.start()
        wid = app.main_window()
        wait_for(lambda: app.viewable(wid), what="main visible")
        app.click_icon(1, repeat=2)
        time.sleep(1)
        self.assertTrue(app.viewable(wid))
        self.assertNotIn("titled", app.stdout())  # a visible window: nothing changes
        app.choose_menu_entry(1)
        wait_for(lambda: not app.viewable(wid), what="main hidden")
        app.click_icon(1, repeat=2)
        wait_for(lambda: app.viewable(wid), what="main shown by a double click")
        self.assertEqual(app.stdout().count("menu item hide titled 숨기기"), 1)

    def test_close_request_hides_main_and_hide_item_shows_it_again(self):
        app = self.start()
        wid = app.main_window()
        wait_for(lambda: app.viewable(wid), what="main visible")
        app.tray_icon()  # the close hides only while a tray shows the icon
        self.display.run(CLOSE_HELPER, wid)
        wait_for(lambda: not app.viewable(wid), what="main hidden by the close request")
        self.assertIsNone(app.process.poll())
        self.assertNotIn("titled", app.stdout())
        app.choose_menu_entry(1)
        wait_for(lambda: app.viewable(wid), what="main shown by the menu")
        self.assertIn(wid, app._search("--name", f"^{TITLE}$"))  # the same window, never destroyed

    def test_quit_ends_the_process_with_zero(self):
        app = self.start()
        app.main_window()
        app.choose_menu_entry(2)  # the separator is skipped: hide, then quit
        self.assertEqual(app.process.wait(timeout=10), 0)

    def run_second_copy(self, app, env=None):
        other_dir = tempfile.mkdtemp(prefix="quav-second-")
        self.addCleanup(shutil.rmtree, other_dir, True)
        started = time.monotonic()
        second = subprocess.run([app.program, "a", "b"], cwd=other_dir, env=dict(app.env, **(env or {})),
                                capture_output=True, text=True, timeout=20)
        return second, other_dir, time.monotonic() - started

    def check_second_copy(self, app, env=None):
        wid = app.main_window()
        app.tray_icon()
        second, other_dir, took = self.run_second_copy(app, env)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertLess(took, 10)
        line = f'quav-proxy, ["{app.program}", "a", "b"], {other_dir}\n'
        app.log_has(line)
        app.log_has('event single-instance {"args":["%s","a","b"],"cwd":"%s"} emitted' % (app.program, other_dir))
        self.assertEqual(app._search("--name", f"^{TITLE}$"), [wid])  # no second window
        self.assertTrue(app.viewable(wid))

    def test_second_copy_hands_over_and_ends(self):
        self.check_second_copy(self.start())

    def test_second_copy_without_a_session_bus(self):
        runtime = tempfile.mkdtemp(prefix="quav-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus", "XDG_RUNTIME_DIR": runtime}
        app = self.start(env=no_bus)
        self.check_second_copy(app, no_bus)

    def test_proxy_listens_on_the_configured_port(self):
        port = free_port()
        app = self.start(config={"port": port, "key": "k", "mode": "test", "url": ""})
        wait_for(lambda: listening(port), what=f"proxy on {port}")

    def test_proxy_port_taken_leaves_windows_and_tray_working(self):
        with socket.socket() as blocker:
            blocker.bind(("127.0.0.1", 0))
            blocker.listen()
            app = self.start(config={"port": blocker.getsockname()[1], "key": "", "mode": "", "url": ""})
            wid = app.main_window()
            app.choose_menu_entry(1)
            wait_for(lambda: not app.viewable(wid), what="main hidden by the menu")
            self.assertIsNone(app.process.poll())


class WindowFaultTest(Fixture):
    def test_quick_popup_requests_close_each_window_once(self):
        port = free_port()
        app = self.start(config={"port": port, "key": "k", "mode": "dev", "url": f"127.0.0.1:{free_port()}"})
        wait_for(lambda: listening(port), what=f"proxy on {port}")

        def get(target):
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
                s.recv(64)
        get("/module/login")  # popup requests pass the login gate only after a login
        # Requests that find the window of the last one still closing ask it to close again, and
        # their builds may be refused; none may reach a destroyed window.
        for burst in range(3):
            for n in range(3):
                get(f"/openpopup/view.do?id={burst}{n}")
            time.sleep(1.5)
        app.log_has("quav://window-destroyed")
        self.assertIsNone(app.process.poll())
        # stop() fails on the program's warning of a window closed twice.


class NotifierTrayTest(Fixture):
    """A StatusNotifierItem watcher and host (Debian's), and no XEmbed tray."""
    trays = {"xembed": False, "notifier": True}

    def test_item_registers_with_icon_title_and_menu(self):
        app = self.start()
        item = app.notifier_item()
        self.assertEqual(item.property("Id"), "quav-proxy")
        self.assertEqual(item.property("Title"), TITLE)
        self.assertEqual(item.property("Status"), "Active")
        self.assertFalse(item.property("ItemIsMenu"))
        pixmaps = item.property("IconPixmap")
        self.assertIn(32, [width for width, _, _ in pixmaps])
        for width, height, argb in pixmaps:
            self.assertEqual(len(argb), width * height * 4)
        self.assertEqual([label for _, label in item.menu()], ["숨기기", "separator", "종료"])
        app.notifier_icon("tray_notifier_item.png")
        app.log_has("tray shown as StatusNotifierItem")

    def test_activation_shows_main_and_menu_items_hide_show_and_quit(self):
        app = self.start()
        wid = app.main_window()
        item = app.notifier_item()
        x, y = app.notifier_icon()
        click = lambda: self.display.run("xdotool", "mousemove", str(x), str(y), "click", "1")
        click()  # a visible window: nothing changes
        time.sleep(1)
        self.assertTrue(app.viewable(wid))
        self.assertNotIn("titled", app.stdout())

        self.display.run(CLOSE_HELPER, wid)
        wait_for(lambda: not app.viewable(wid), what="main hidden by the close request")
        self.assertIsNone(app.process.poll())
        click()  # the host's primary click activates the item
        wait_for(lambda: app.viewable(wid), what="main shown by the activation")
        app.log_has("menu item hide titled 숨기기")

        item.click("숨기기")
        wait_for(lambda: not app.viewable(wid), what="main hidden by the menu")
        wait_for(lambda: [label for _, label in item.menu()][0] == "보이기", what="the title 보이기")
        item.click("보이기")
        wait_for(lambda: app.viewable(wid), what="main shown by the menu")
        wait_for(lambda: [label for _, label in item.menu()][0] == "숨기기", what="the title 숨기기")
        try:
            item.click("종료")
        except GLib.Error:
            pass  # the program may end before it answers
        self.assertEqual(app.process.wait(timeout=10), 0)


class TraySwitchTest(Fixture):
    """Both trays: the item wherever a watcher with a host runs, the XEmbed icon otherwise."""
    trays = {"xembed": True, "notifier": True}

    def test_follows_the_watcher_as_it_goes_and_comes_back(self):
        app = self.start()
        app.notifier_item()
        wait_for(lambda: not app.embedded_icon(), what="no XEmbed icon beside the item")
        self.display.stop_notifier_host()
        app.tray_icon()
        app.log_has("tray shown as XEmbed icon")
        self.display.start_notifier_host()
        app.notifier_item()
        wait_for(lambda: not app.embedded_icon(), what="the XEmbed icon gone again")
        wid = app.main_window()
        self.display.run(CLOSE_HELPER, wid)
        wait_for(lambda: not app.viewable(wid), what="main hidden by the close request")
        self.assertIsNone(app.process.poll())


class WatcherWithoutHostTest(Fixture):
    trays = {"xembed": True, "notifier": False}

    def test_keeps_the_xembed_icon_until_a_host_comes(self):
        self.display.start_watcher()
        app = self.start()
        app.notifier_item()
        app.tray_icon()
        app.log_has("tray shown as XEmbed icon")
        self.display.start_host()
        wait_for(lambda: not app.embedded_icon(), what="the XEmbed icon gone once a host shows the item")
        app.log_has("tray shown as StatusNotifierItem")


class NoTrayTest(Fixture):
    """Nothing can show the icon: closing the main window ends the program."""
    trays = {"xembed": False, "notifier": False}

    def test_close_request_on_main_ends_the_program_with_zero(self):
        app = self.start()
        wid = app.main_window()
        wait_for(lambda: app.viewable(wid), what="main visible")
        self.display.run(CLOSE_HELPER, wid)
        self.assertEqual(app.process.wait(timeout=10), 0)


class DefaultPortTest(Fixture):
    """Binds the fixed default port: registered with a resource lock."""

    def test_without_a_configuration_file_the_proxy_listens_on_26104(self):
        self.start(config=None)
        wait_for(lambda: listening(26104), what="proxy on 26104")

    def test_invalid_configuration_behaves_like_none(self):
        self.start(config="{ not json")
        wait_for(lambda: listening(26104), what="proxy on 26104")


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2, exit=False).result
    end_bus_services()
    sys.exit(0 if result.wasSuccessful() else 1)
