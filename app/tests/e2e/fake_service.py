"""The remote service for the end-to-end tests, on an ephemeral 127.0.0.1 port.

Usage: fake_service.py [ROOT_STATUS [ROOT_DELAY_SECONDS]]. "/" answers ROOT_STATUS after the
delay. "/api/module.do?port=P&mkey=K" sends the browser to the local proxy's login signal when K
is the accepted key, answers a page and sends no signal when K is the waiting key, else sends it
to its key-failure signal. "/keyprobe?from=F" answers a page that tries to read the module key
through the program's page object and reports what it got to "/report?from=F&result=JSON" on its
own origin. Every other path answers a small page. The
first line on standard output is the port; then each request follows as one JSON line.
"""

import json
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT_STATUS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
ROOT_DELAY = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
ACCEPTED_KEY = "good-key"
KEY_PROBE = """<!doctype html><html><body><script>
const source = new URLSearchParams(location.search).get("from");
const report = (result) => fetch("/report?from=" + source + "&result=" +
                                 encodeURIComponent(JSON.stringify(result)));
const api = window.__QUAV__;
if (api) {
  api.invoke("get_module_key").then((key) => report({ api: typeof api, key }),
                                    (error) => report({ api: typeof api, error: String(error) }));
} else {
  // Without the object, a page can still speak the relay's events by hand.
  document.addEventListener("__quav_reply", (e) => report({ api: typeof api, reply: JSON.parse(e.detail) }));
  document.dispatchEvent(new CustomEvent("__quav_request", { detail: JSON.stringify(
    { id: 1, kind: "invoke", command: "get_module_key", args: {} }) }));
}
</script></body></html>"""
WAITING_KEY = "wait-key"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=""):
        line = {"method": self.command, "path": self.path, "body": body,
                "mkey": self.headers.get("x-mKey")}
        print(json.dumps(line), flush=True)

    def answer(self, status, text="", headers=()):
        data = text.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/":
            time.sleep(ROOT_DELAY)
            self.answer(ROOT_STATUS, "<html><body>service</body></html>")
        elif url.path == "/api/module.do":
            query = urllib.parse.parse_qs(url.query)
            port = query.get("port", [""])[0]
            if query.get("mkey", [""])[0] == WAITING_KEY:
                self.answer(200, "<html><body>login page</body></html>")
                return
            signal = "login" if query.get("mkey", [""])[0] == ACCEPTED_KEY else "failKey"
            self.answer(302, headers=[("Location", f"http://localhost:{port}/module/{signal}")])
        elif url.path == "/keyprobe":
            self.answer(200, KEY_PROBE)
        else:
            self.answer(200, f"<html><body>page {self.path}</body></html>")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.record(self.rfile.read(length).decode())
        self.answer(200, "<html><body>posted</body></html>")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
