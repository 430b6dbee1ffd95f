"""The remote service for the end-to-end tests, on an ephemeral 127.0.0.1 port.

Usage: fake_service.py [ROOT_STATUS [ROOT_DELAY_SECONDS]]. "/" answers ROOT_STATUS after the
delay. "/api/module.do?port=P&mkey=K" sends the browser to the local proxy's login signal when K
is the accepted key, answers a page and sends no signal when K is the waiting key, else sends it
to its key-failure signal. Every other path answers a small page. The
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
WAITING_KEY = "wait-key"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=""):
        line = {"method": self.command, "path": self.path, "body": body}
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
        else:
            self.answer(200, f"<html><body>page {self.path}</body></html>")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.record(self.rfile.read(length).decode())
        self.answer(200, "<html><body>posted</body></html>")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
