"""End-to-end tests of the tray program under a virtual display.

Usage: e2e_test.py SCENARIO PROGRAM ARTIFACTS_DIR

Each scenario starts a fake remote service, copies PROGRAM into a temporary folder beside a
conf/config.json that points at the service (mode "dev"), runs it, and drives its windows with
xdotool. Window state is read from X (titles, visibility) and from screenshots, which are kept
in ARTIFACTS_DIR. Run it under its own display and session bus (see CMakeLists.txt).
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import waiting  # noqa: E402
from bus_services import end_bus_services  # noqa: E402
from waiting import free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN_TITLE = "쿠델 연계 프로그램"
LOGIN_TITLE = "QUAV Login"
POPUP_TITLE = "뮤레딘 팝업"
ENABLED_BUTTON = ("#3174C5", "#4D95EC")  # normal and hovered
DISABLED_BUTTON = "#D8D8D8"
LOGO_TEAL = "#14948F"
CHECKING_GREY = "#5E5E5E"


# The program's own GLib log lines: "(quav-proxy:123): Gtk-WARNING **: ..." and the like.
GLIB_WARNING = re.compile(r"\(quav-proxy:\d+\): (?:[\w-]+-)?(?:WARNING|CRITICAL|ERROR) \*\*")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout=45.0):
    return waiting.wait_for(predicate, what=what, timeout=timeout, failure=Failure)


class Lines:
    """Collects the lines a child process writes, on a thread of its own."""

    def __init__(self, stream, echo_prefix):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream, echo_prefix), daemon=True)
        self._thread.start()

    def _read(self, stream, prefix):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            print(prefix + line, flush=True)
            with self._lock:
                self.lines.append(line)

    def snapshot(self):
        with self._lock:
            return list(self.lines)


class FakeService:
    def __init__(self, root_status=200, root_delay=0.0):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "fake_service.py"), str(root_status), str(root_delay)],
            stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())
        self.output = Lines(self.process.stdout, "[service] ")

    def requests(self):
        return [json.loads(line) for line in self.output.snapshot()]

    def requests_for(self, path):
        return [r for r in self.requests() if urllib.parse.urlsplit(r["path"]).path == path]

    def stop(self):
        self.process.kill()
        self.process.wait()


class Program:
    def __init__(self, program, folder, config, env=None):
        os.makedirs(os.path.join(folder, "conf"))
        with open(os.path.join(folder, "conf", "config.json"), "w") as f:
            json.dump(config, f)
        executable = os.path.join(folder, "quav-proxy")
        shutil.copy(program, executable)
        self.port = config["port"]
        self.process = subprocess.Popen([executable], cwd=folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env={**os.environ, **(env or {})})
        self.output = Lines(self.process.stdout, "[program] ")

    def printed(self, line):
        return line in self.output.snapshot()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def windows(title, visible_only=False):
    command = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + \
              ["--name", f"^{title}$"]
    result = subprocess.run(command, capture_output=True, text=True)
    return result.stdout.split()


def page_nodes(title):
    """The accessibility tree of the window with this title: dicts with role, name, text and
    states ("enabled", "showing", ...)."""
    result = subprocess.run(["/usr/bin/python3", "-W", "ignore", os.path.join(HERE, "page_tree.py")],
                            capture_output=True, text=True, timeout=30)
    nodes = [json.loads(line) for line in result.stdout.splitlines()]
    return [n for n in nodes if n["window"] == title]


def main_page():
    """What the main page's accessibility tree says: {"button": the login button's state,
    "enabled" or "disabled", or None when it is not shown}."""
    nodes = [n for n in page_nodes(MAIN_TITLE) if "showing" in n["states"]]
    button = next((n for n in nodes if n["role"] == "push button" and n["name"] == "로그인"), None)
    return {"button": button and ("enabled" if "enabled" in button["states"] else "disabled")}


def screenshot(window, path):
    subprocess.run(["import", "-window", window, path], check=True)
    return path


def colour_mask(path, colour, fuzz):
    return ["convert", path, "-alpha", "off", "-fuzz", fuzz, "-fill", "black", "+opaque", colour,
            "-fill", "white", "-opaque", colour, "-format"]


def colour_count(path, colour, fuzz="0%"):
    """The number of pixels of `colour`."""
    count = subprocess.run(colour_mask(path, colour, fuzz) + ["%[fx:round(mean*w*h)]", "info:"],
                           capture_output=True, text=True, check=True).stdout.strip()
    return int(float(count))


def colour_box(path, colour, minimum=100, fuzz="0%"):
    """The bounding box (x, y, w, h) of the pixels of `colour`, or None when fewer than
    `minimum` pixels have it."""
    if colour_count(path, colour, fuzz) < minimum:
        return None
    box = subprocess.run(colour_mask(path, colour, fuzz) + ["%@", "info:"], capture_output=True,
                         text=True, check=True).stdout.strip()
    size, x, y = box.replace("+", " ").split()
    w, h = size.split("x")
    return int(x), int(y), int(w), int(h)


def crop(path, box):
    """A copy of the part `box` (x, y, w, h) of the picture."""
    x, y, w, h = box
    part = path[:-len(".png")] + "-part.png"
    subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", part], check=True)
    return part


def dark_pixels(path):
    """The number of pixels darker than mid grey: the page's text (#0f0f0f) on its background."""
    count = subprocess.run(["convert", path, "-colorspace", "Gray", "-threshold", "50%", "-negate",
                            "-format", "%[fx:round(mean*w*h)]", "info:"],
                           capture_output=True, text=True, check=True).stdout.strip()
    return int(float(count))


def button_state(path):
    if any(colour_box(path, c) for c in ENABLED_BUTTON):
        return "enabled"
    if colour_box(path, DISABLED_BUTTON):
        return "disabled"
    return "absent"


def click_button(window, path):
    box = next(b for b in (colour_box(path, c) for c in ENABLED_BUTTON) if b)
    x, y, w, h = box
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x + w // 2), str(y + h // 2),
                    "click", "1"], check=True)


def get(port, target, data=None, host=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{target}", data=data)
    if data is not None:
        request.add_header("Content-Type", "application/x-www-form-urlencoded")
    if host is not None:
        request.add_header("Host", host)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        return answer.status, answer.read().decode()


class Scenario:
    def __init__(self, program, artifacts, name):
        self.program_path = program
        self.artifacts = artifacts
        self.name = name
        self.folder = tempfile.mkdtemp(prefix="quav-e2e-")
        self.cleanup = []
        self.programs = []

    def artifact(self, label):
        return os.path.join(self.artifacts, f"e2e-{self.name}-{label}.png")

    def start(self, service_url, key="good-key", env=None):
        program = Program(self.program_path, self.folder,
                          {"port": free_port(), "key": key, "mode": "dev", "url": service_url}, env)
        self.cleanup.append(program.stop)
        self.programs.append(program)
        return program

    def service(self, *args):
        service = FakeService(*args)
        self.cleanup.append(service.stop)
        return service

    def main_window(self):
        return wait_for("the main window", lambda: (windows(MAIN_TITLE, True) or [None])[0])

    def close(self):
        for stop in reversed(self.cleanup):
            stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def start_tray_host(scenario):
    # The program must find the tray's manager, which the host claims before it shows itself.
    # trayer now and then never shows on a fresh display; a second one does.
    for attempt in range(3):
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "120", "--heighttype", "pixel", "--height",
                                 "30", "--SetDockType", "true"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=dict(os.environ, NO_AT_BRIDGE="1"))
        scenario.cleanup.append(tray.kill)
        try:
            return wait_for("the tray host", lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--class", "trayer"], capture_output=True,
                text=True).stdout, timeout=20.0)
        except Failure:
            print(f"trayer not shown (attempt {attempt + 1}, exit {tray.poll()})", flush=True)
            tray.kill()
            tray.wait()
    raise Failure("timed out waiting for the tray host")


def tray_icon(s):
    """The screen position of the tray icon, found by the shield's teal in the tray strip."""
    def placed():
        strip = screenshot("root", s.artifact("tray"))
        subprocess.run(["convert", strip, "-crop", "1280x40+0+0", "+repage", strip], check=True)
        box = colour_box(strip, LOGO_TEAL, minimum=20, fuzz="6%")
        return box and (box[0] + box[2] // 2, box[1] + box[3] // 2)
    return wait_for("the tray icon", placed)


def open_login_window():
    """Waits for the login window and moves it off the main window (there is no window manager)."""
    login = wait_for("the login window", lambda: windows(LOGIN_TITLE))[0]
    subprocess.run(["xdotool", "windowmove", login, "400", "0"], check=True)
    return login


KEY_FAIL_ALERT = "모듈키가 올바르지 않거나 등록되지 않은 키입니다. 다시 확인해 주세요."


def alerts(main):
    """The page's alert dialogs: the program's windows titled as the main window, but not it."""
    return [w for w in windows(MAIN_TITLE, True) if w != main]


def dialog_texts(main):
    """The texts of the alert dialog, read through the accessibility tree."""
    return [n["name"] or n["text"] for n in page_nodes(MAIN_TITLE) if n["role"] == "label"]


def dismiss(alert):
    subprocess.run(["xdotool", "windowfocus", "--sync", alert], check=False)
    subprocess.run(["xdotool", "key", "--window", alert, "Return"], check=True)


def wait_until_rendered(s, main, label):
    """Waits for the page to be drawn and returns the state of its login button."""
    return wait_for("the main page", lambda: (lambda state: state != "absent" and state)(
        button_state(screenshot(main, s.artifact(label)))))


def wait_until_enabled(s, main):
    return wait_for("an enabled login button",
                    lambda: button_state(screenshot(main, s.artifact("ready"))) == "enabled")


def scenario_login_and_popups(s):
    start_tray_host(s)
    # "/" answers late, within the check's time-out: the check is still running at first.
    service = s.service(200, 8.0)
    program = s.start(f"127.0.0.1:{service.port}", env={"QUAV_E2E_PROBE_TIMEOUT_MS": "30000"})
    main = s.main_window()
    state = wait_until_rendered(s, main, "checking")
    page = main_page()
    check(not program.printed("Server is alive"), "the check ended before the page was read")
    check(state == "disabled" and page["button"] == "disabled",
          "the login button is not disabled while the check runs")
    wait_for('"Server is alive"', lambda: program.printed("Server is alive"))
    wait_until_enabled(s, main)
    check(main_page()["button"] == "enabled", "the login button is not enabled")

    form = next(b for b in (colour_box(s.artifact("ready"), c) for c in ENABLED_BUTTON) if b)
    click_button(main, s.artifact("ready"))
    open_login_window()
    logins = wait_for("the login page request", lambda: service.requests_for("/api/module.do"))
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(logins[0]["path"]).query)
    check(query == {"port": [str(program.port)], "mkey": ["good-key"]},
          f"the login page got {logins[0]['path']}")
    wait_for("the main window to hide", lambda: not windows(MAIN_TITLE, True))
    wait_for("the login window to close", lambda: not windows(LOGIN_TITLE))

    x, y = tray_icon(s)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay",
                    "80", "1"], check=True)
    main = s.main_window()
    time.sleep(0.5)
    logged_in = screenshot(main, s.artifact("logged-in"))
    check(button_state(logged_in) == "absent", "the login form is still shown after the login")
    check(main_page()["button"] is None, "the login button is still shown after the login")
    # The line appears while the window is hidden, and the web view's accessibility tree does not
    # pick it up afterwards; the picture shows it: a line of text where the form was.
    check(dark_pixels(crop(logged_in, form)) > 80,
          'the page does not read "로그인 됨" where the login form was')

    check(get(program.port, "/openpopup/view.do?id=7") == (200, "{success: true}"),
          "the popup request was not answered")
    wait_for("the popup page's request", lambda: service.requests_for("/view.do"))
    first = wait_for("a popup window", lambda: windows(POPUP_TITLE))
    check(len(first) == 1, f"{len(first)} popup windows")
    check(service.requests_for("/view.do")[0]["path"] == "/view.do?id=7", "wrong popup target")

    get(program.port, "/openpopup/view.do?id=8")
    wait_for("the second popup page's request", lambda: len(service.requests_for("/view.do")) == 2)
    second = wait_for("the first popup to be replaced",
                      lambda: (lambda w: w if len(w) == 1 and w != first else None)(
                          windows(POPUP_TITLE)))
    check(service.requests_for("/view.do")[1]["path"] == "/view.do?id=8", "wrong second target")

    get(program.port, "/openpopup/save.do?x=1", data=b"a=1&b=x+y")
    posted = wait_for("the posted form", lambda: service.requests_for("/save.do"))
    check(posted[0]["method"] == "POST" and posted[0]["path"] == "/save.do?x=1",
          f"the popup page sent {posted[0]}")
    check(urllib.parse.parse_qs(posted[0]["body"]) == {"a": ["1"], "b": ["x y"]},
          f"the popup page posted {posted[0]['body']!r}")
    third = wait_for("the third popup to replace the second",
                     lambda: (lambda w: w if len(w) == 1 and w != second else None)(
                         windows(POPUP_TITLE)))

    # Only the proxy's own pages may use the page object. A popup whose Host names another
    # local port loads that program's page, which must not read the key nor call any command.
    get(program.port, "/openpopup/keyprobe?from=elsewhere", host=f"localhost:{service.port}")
    elsewhere = wait_for("the other port's page", lambda: key_probe_result(service, "elsewhere"))
    check(elsewhere == {"api": "undefined", "reply": {
        "id": 1, "ok": False, "value": "this page may not use the page API"}},
          f"a page of another port got {elsewhere}")
    wait_for("the fourth popup to replace the third",
             lambda: (lambda w: len(w) == 1 and w != third)(windows(POPUP_TITLE)))
    get(program.port, "/openpopup/keyprobe?from=proxy", host=f"localhost:{program.port}")
    own = wait_for("the proxy's own page", lambda: key_probe_result(service, "proxy"))
    check(own == {"api": "object", "key": "good-key"}, f"the proxy's own page got {own}")


def key_probe_result(service, source):
    """What the key probe page reported from the popup that `source` names."""
    for r in service.requests_for("/report"):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(r["path"]).query)
        if query.get("from") == [source]:
            return json.loads(query["result"][0])
    return None


def scenario_refused_key(s):
    service = s.service(200)
    s.start(f"127.0.0.1:{service.port}", key="wrong-key")
    main = s.main_window()
    wait_until_enabled(s, main)
    before = screenshot(main, s.artifact("before-alert"))

    click_button(main, before)
    open_login_window()
    wait_for("the login page request", lambda: service.requests_for("/api/module.do"))
    time.sleep(2)
    # The alert is modal: the login window closes only once it is dismissed.
    check(windows(LOGIN_TITLE), "the login window closed before the alert was dismissed")
    check(windows(MAIN_TITLE, True), "the main window was hidden on a refused key")
    alert = wait_for("the alert", lambda: alerts(main))[0]
    screenshot("root", s.artifact("alert-screen"))
    texts = dialog_texts(main)
    check(MAIN_TITLE in texts and KEY_FAIL_ALERT in texts and not any("JavaScript" in t for t in texts),
          f"the alert does not read the program's title and the message: {texts}")
    dismiss(alert)
    wait_for("the login window to close", lambda: not windows(LOGIN_TITLE))
    after = wait_until_enabled(s, main)
    check(main_page()["button"] == "enabled", "the login button is not usable after a refused key")
    click_button(main, s.artifact("ready"))
    wait_for("a second login window", lambda: windows(LOGIN_TITLE))
    wait_for("a second login page request",
             lambda: len(service.requests_for("/api/module.do")) == 2)
    check(after, "the button is not usable after a refused key")


def scenario_second_click_while_login_open(s):
    """A refused second login window changes nothing: one alert per "key-fail" while the login
    window is open, none without it, and one close on "login-success"."""
    service = s.service(200)
    program = s.start(f"127.0.0.1:{service.port}", key="wait-key")
    main = s.main_window()
    wait_until_enabled(s, main)
    click_button(main, s.artifact("ready"))
    open_login_window()
    wait_for("the login page request", lambda: service.requests_for("/api/module.do"))
    click_button(main, s.artifact("ready"))  # refused: a login window is open
    time.sleep(1)
    check(len(windows(LOGIN_TITLE)) == 1, "a second login window opened")

    for window in ("the first", "the next"):
        get(program.port, "/module/failKey")
        dismiss(wait_for("the alert", lambda: alerts(main))[0])
        wait_for("the login window to close", lambda: not windows(LOGIN_TITLE))
        time.sleep(2)
        check(not alerts(main), f"the alert came twice for {window} login window")
        if window == "the first":
            wait_until_enabled(s, main)
            click_button(main, s.artifact("ready"))
            open_login_window()

    get(program.port, "/module/failKey")  # no login window open: nobody listens
    time.sleep(2)
    check(not alerts(main), "an alert without a login window")

    click_button(main, s.artifact("ready"))
    open_login_window()
    get(program.port, "/module/login")
    wait_for("the login window to close", lambda: not windows(LOGIN_TITLE))
    time.sleep(2)
    check(not any("window not found" in line for line in program.output.snapshot()),
          "the login window was closed twice")


def check_still_checking():
    page = main_page()
    check(page["button"] == "disabled", f"the login button is usable: {page}")


def check_dots_cycle(s, main):
    """The checking line's dots: nothing, ".", "..", "..." a second apart, over and over. Read
    as the number of pixels in the line's grey, which grows by one dot's worth each step."""
    counts = []
    for _ in range(22):
        counts.append(colour_count(screenshot(main, s.artifact("dots")), CHECKING_GREY))
        time.sleep(0.25)
    steps = sorted(set(counts))
    check(len(steps) == 4, f"the dots did not show four states: {counts}")
    dot = steps[1] - steps[0]
    check(all(abs(b - a - dot) <= dot // 4 for a, b in zip(steps, steps[1:])),
          f"the dots did not grow one at a time: {steps}")


def scenario_server_error(s):
    service = s.service(500)
    program = s.start(f"127.0.0.1:{service.port}")
    main = s.main_window()
    wait_for('"Server is not alive"', lambda: program.printed("Server is not alive"))
    check(wait_until_rendered(s, main, "not-alive") == "disabled",
          "the login button is not disabled after a 500")
    check_still_checking()
    check_dots_cycle(s, main)
    check(len(service.requests_for("/")) == 1, "the check asked again after a 500")


def scenario_server_refused(s):
    program = s.start(f"127.0.0.1:{free_port()}", env={
        "QUAV_E2E_PROBE_ATTEMPTS": "3", "QUAV_E2E_PROBE_TIMEOUT_MS": "1000",
        "QUAV_E2E_PROBE_PAUSE_MS": "200"})
    main = s.main_window()
    wait_for('"Reached maximum retries for remote server"',
             lambda: program.printed("Reached maximum retries for remote server"))
    check(wait_until_rendered(s, main, "max-retries") == "disabled",
          "the login button is not disabled after the retries")
    check_still_checking()


SCENARIOS = {
    "login_and_popups": scenario_login_and_popups,
    "refused_key": scenario_refused_key,
    "second_click_while_login_open": scenario_second_click_while_login_open,
    "server_error": scenario_server_error,
    "server_refused": scenario_server_refused,
}


def main():
    name, program, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artifacts, exist_ok=True)
    scenario = Scenario(program, artifacts, name)
    try:
        SCENARIOS[name](scenario)
        warnings = [line for p in scenario.programs for line in p.output.snapshot()
                    if GLIB_WARNING.search(line)]
        check(not warnings, f"warnings on standard error: {warnings}")
    except Failure as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    finally:
        scenario.close()
        end_bus_services()
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
