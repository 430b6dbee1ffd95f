"""The life of a per-user install, as its user lives it, in a temporary HOME.

Usage: install_lifecycle_test.py PROJECT_DIR BUILD_DIR VERSION NEXT_PROGRAM NEXT_VERSION
                                 SECRET_KEY RELEASE_HOST ARTIFACTS_DIR

The build's release (VERSION) is installed with scripts/user-install; its desktop entry must
validate and start the program; start at log-in is ticked on the main page; the user edits
conf/config.json. Then an HTTPS release server on RELEASE_HOST (the address compiled into the
program, with a CA made here) offers NEXT_VERSION (NEXT_PROGRAM, the same program compiled with
that version, in a tree packed and signed by scripts/release): first tampered, which must leave
the install as it was, then intact, which must replace the program and keep the user's settings.
scripts/user-uninstall must then leave nothing behind. Run it under a virtual display and a
session bus of its own.
"""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
from e2e_test import MAIN_TITLE, Failure, FakeService, check, get, wait_for, windows  # noqa: E402
from bus_services import end_bus_services  # noqa: E402
from waiting import free_port  # noqa: E402

(PROJECT, BUILD, VERSION, NEXT_PROGRAM, NEXT_VERSION, SECRET_KEY, RELEASE_HOST,
 ARTIFACTS) = sys.argv[1:9]
APP_ID = "com.zelkor.quav-porxy"
DIALOG_TITLE = "A new version of quav-proxy is available! "


def run(*command, env=None):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"{command} failed: {result.stdout}{result.stderr}")
    return result.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


# Run by the system Python, which has GLib's bindings (python3-gi).
ENTRY_COMMAND = """
import json, sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
print(json.dumps(info and GLib.shell_parse_argv(info.get_commandline())[1]))
"""


def entry_command(path):
    """The command line a launcher makes of a desktop entry: GLib reads the key file and splits
    its Exec value."""
    command = json.loads(run("/usr/bin/python3", "-W", "ignore", "-c", ENTRY_COMMAND, path))
    check(command, f"{path} is not a desktop entry GLib can read")
    return command


def click(role, name):
    """Clicks a node of the program's accessibility tree (the page's check box, a dialog button)."""
    return subprocess.run(["/usr/bin/python3", "-W", "ignore", os.path.join(HERE, "page_tree.py"),
                           "--act", role, name], capture_output=True, timeout=30).returncode == 0


class ReleaseServer:
    """HTTPS on the program's release host; `routes` maps a path to (status, body)."""

    def __init__(self, folder):
        def at(name):
            return os.path.join(folder, name)
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-days", "2", "-subj", "/CN=quav-release-ca", "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", at("ca.key"), "-out", at("ca.pem"))
        with open(at("ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-subj", "/CN=127.0.0.1", "-keyout", at("key.pem"), "-out", at("csr.pem"))
        run("openssl", "x509", "-req", "-days", "2", "-in", at("csr.pem"), "-CA", at("ca.pem"),
            "-CAkey", at("ca.key"), "-CAcreateserial", "-extfile", at("ext"), "-out", at("cert.pem"))
        self.ca_file = at("ca.pem")
        self.routes = {}
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                status, body = server.routes.get(self.path, (404, b""))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        host, port = RELEASE_HOST.rsplit(":", 1)
        self.httpd = ThreadingHTTPServer((host, int(port)), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(at("cert.pem"), at("key.pem"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def checked(self, version):
        return self.requests.count(f"/api/releases/linux/x86_64/{version}.do")

    def stop(self):
        self.httpd.shutdown()


class User:
    """A user with a temporary HOME and the XDG defaults under it."""

    def __init__(self, folder, release_server):
        self.home = os.path.join(folder, "home")
        os.makedirs(self.home)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=self.home, SSL_CERT_FILE=release_server.ca_file, NO_COLOR="1")
        self.base = os.path.join(self.home, ".local", "share", "quav-proxy")
        self.menu_entry = os.path.join(self.home, ".local", "share", "applications", APP_ID + ".desktop")
        self.autostart = os.path.join(self.home, ".config", "autostart", "quav-proxy.desktop")
        self.config = os.path.join(self.base, "current", "conf", "config.json")
        self.program = None
        self.log = os.path.join(folder, "program.log")

    def script(self, name, *args):
        return run("bash", os.path.join(PROJECT, "scripts", name), *args, env=self.env)

    def start(self, entry):
        """Starts the program as the desktop would from this entry."""
        run("desktop-file-validate", entry)
        with open(self.log, "a") as log:
            self.program = subprocess.Popen(entry_command(entry), cwd=self.home, env=self.env,
                                            stdout=log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.program and self.program.poll() is None:
            self.program.terminate()
            self.program.wait(10)
        wait_for("the main window to go", lambda: not windows(MAIN_TITLE))

    def printed(self):
        with open(self.log) as f:
            return f.read()

    def running_tree(self):
        return os.path.dirname(os.readlink(f"/proc/{self.program.pid}/exe"))

    def base_entries(self):
        return sorted(os.listdir(self.base))


def publish(server, folder, tamper):
    """Packs and signs NEXT_VERSION with scripts/release and offers it to VERSION."""
    tree = os.path.join(folder, "next-tree")
    shutil.rmtree(tree, ignore_errors=True)
    run("cmake", "--install", BUILD, "--prefix", tree)
    shutil.copy(NEXT_PROGRAM, os.path.join(tree, "quav-proxy"))
    dist = os.path.join(folder, "dist-next")
    base_url = f"https://{RELEASE_HOST}/packages"
    run("bash", os.path.join(PROJECT, "scripts", "release"), "--tree", tree, "--version", NEXT_VERSION,
        "--secret-key", SECRET_KEY, "--url-base", base_url, "--notes", "Better", "--out", dist)
    name = f"quav-proxy-{NEXT_VERSION}.tar.gz"
    package = bytearray(read(os.path.join(dist, name)))
    if tamper:
        package[len(package) // 2] ^= 0x01
    release = read(os.path.join(dist, f"quav-proxy-{NEXT_VERSION}.json"))
    check(json.loads(release)["platforms"]["linux-x86_64"]["url"] == f"{base_url}/{name}",
          f"the release JSON names another package: {release}")
    server.routes[f"/api/releases/linux/x86_64/{VERSION}.do"] = (200, release)
    server.routes[f"/packages/{name}"] = (200, bytes(package))
    server.routes[f"/api/releases/linux/x86_64/{NEXT_VERSION}.do"] = (204, b"")


def accept_the_offer():
    wait_for("the update dialog", lambda: windows(DIALOG_TITLE), timeout=60)
    wait_for("the dialog's Yes button", lambda: click("push button", "Yes"))


def install_and_configure(user, server, folder, service):
    """Release → per-user install → start from the menu entry → tick start at log-in → edit the
    configuration. Returns the user's configuration."""
    dist = os.path.join(folder, "dist")
    user.script("release", "--no-build", "--build-dir", BUILD, "--out", dist)
    user.script("user-install", os.path.join(dist, f"quav-proxy-{VERSION}.tar.gz"))
    server.routes[f"/api/releases/linux/x86_64/{VERSION}.do"] = (204, b"")

    user.start(user.menu_entry)
    wait_for("the main window", lambda: windows(MAIN_TITLE, True))
    wait_for("the first update check", lambda: server.checked(VERSION) == 1)
    check(user.running_tree() == os.path.realpath(os.path.join(user.base, "current")),
          "the menu entry did not start the installed program")
    wait_for("the start-at-log-in check box", lambda: click("check box", ""))
    wait_for("the start-at-log-in entry", lambda: os.path.exists(user.autostart))
    check(entry_command(user.autostart) == [os.path.join(user.base, "current", "quav-proxy"),
                                            "--flag1", "--flag2"],
          f"the start-at-log-in entry starts {entry_command(user.autostart)}")
    user.stop()

    config = {"port": free_port(), "key": "user-key", "mode": "dev",
              "url": f"127.0.0.1:{service.port}"}
    with open(user.config, "w") as f:
        json.dump(config, f)
    return config


def the_user_settings_apply(config, service):
    """The proxy listens on the user's port and sends the user's key."""
    def listening():
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", config["port"])) == 0
    wait_for("the proxy on the user's port", listening)
    check(get(config["port"], "/module/login")[0] == 200, "the login signal was not answered")
    get(config["port"], "/api/probe")
    forwarded = wait_for("the forwarded request", lambda: service.requests_for("/api/probe"))
    check(forwarded[-1]["mkey"] == config["key"], f"the proxy sent the key {forwarded[-1]['mkey']}")


def life(folder):
    server = ReleaseServer(folder)
    service = FakeService()
    user = User(folder, server)
    try:
        config = install_and_configure(user, server, folder, service)
        config_bytes = read(user.config)
        autostart_bytes = read(user.autostart)
        installed = user.base_entries()

        # A tampered package: refused after the download, the install untouched.
        publish(server, folder, tamper=True)
        user.start(user.autostart)
        accept_the_offer()
        wait_for("the refusal", lambda: "updater: the update was not installed" in user.printed())
        check(user.program.poll() is None, "the program ended after a refused update")
        check(os.path.basename(user.running_tree()).startswith(f"quav-proxy-{VERSION}-"),
              f"the program now runs from {user.running_tree()}")
        check(user.base_entries() == installed, f"the base directory now holds {user.base_entries()}")
        check(read(user.config) == config_bytes, "the configuration changed")
        check(read(user.autostart) == autostart_bytes, "the start-at-log-in entry changed")
        user.stop()

        # The intact package: the program restarts as the new version with the user's settings.
        publish(server, folder, tamper=False)
        user.start(user.autostart)
        accept_the_offer()
        wait_for("the restarted program's update check", lambda: server.checked(NEXT_VERSION) == 1,
                 timeout=60)
        check(user.program.poll() is None, "the program ended instead of restarting")
        tree = os.path.basename(user.running_tree())
        check(tree.startswith(f"quav-proxy-{NEXT_VERSION}-"), f"the program runs from {tree}")
        check(user.base_entries() == ["current", tree],
              f"the base directory holds {user.base_entries()}")
        check(read(user.config) == config_bytes, "the update replaced the user's configuration")
        the_user_settings_apply(config, service)
        user.stop()

        # Start at log-in still starts it.
        check(read(user.autostart) == autostart_bytes, "the start-at-log-in entry changed")
        user.start(user.autostart)
        wait_for("the update check at log-in", lambda: server.checked(NEXT_VERSION) == 2)
        check(os.path.basename(user.running_tree()) == tree, "start at log-in started another program")
        user.stop()

        before = set(walk_home(user.home))
        user.script("user-uninstall")
        left = [p for p in walk_home(user.home) if "quav-proxy" in p or APP_ID in p]
        check(not left, f"the uninstall left {left}")
        check(before - set(walk_home(user.home)) >= {user.menu_entry, user.autostart},
              "the uninstall kept an entry")
    finally:
        user.stop()
        service.stop()
        server.stop()


def walk_home(home):
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            yield os.path.join(root, name)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="quav-install-")
    try:
        life(folder)
    except Failure as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        end_bus_services()
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
