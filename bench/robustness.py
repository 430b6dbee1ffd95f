#!/usr/bin/env python3
"""Hostile clients and a misbehaving upstream against quav-proxy-headless, on 127.0.0.1 only.

Usage: robustness.py PROXY_BIN. Starts a scripted upstream in this process and the proxy in mode
"dev" in front of it, with the soft open-file limit of a desktop session (1024), then prints one
table. Every step is bounded in time; the whole run takes about a minute.
"""

import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
IDLE_CLIENTS = int(os.environ.get("IDLE_CLIENTS", "10000"))
HALF_HEADS = 200
LEAVERS = 100
FLOOD = 128 * 1024 * 1024
STEP = 64 * 1024


def now():
    return time.monotonic()


# ---------------------------------------------------------------- scripted upstream

def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        got = conn.recv(65536)
        if not got:
            return None, b""
        data += got
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def drain(conn, seconds):
    conn.settimeout(seconds)
    try:
        while conn.recv(1 << 20):
            pass
    except OSError:
        pass


def send_quietly(conn, data):
    try:
        conn.sendall(data)
        return True
    except OSError:
        return False


def upstream_session(conn):
    with conn:
        head, _ = read_head(conn)
        if head is None:
            return
        path = head.split(" ")[1]
        if path.startswith("/sink"):  # reads whatever comes, answers once the client stops
            drain(conn, 20)
            send_quietly(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        elif path.startswith("/slow"):  # a head and a piece, then nothing for 30 s
            send_quietly(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + b"x" * 1000)
            time.sleep(30)
        elif path.startswith("/chunk-ext"):  # one chunk-size line that never ends
            if send_quietly(conn, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a="):
                piece, sent = b"a" * STEP, 0
                while sent < FLOOD and send_quietly(conn, piece):
                    sent += len(piece)
        elif path.startswith("/trailers"):  # a trailer section that never ends
            if send_quietly(conn, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n"):
                piece, sent = b"X-T: " + b"t" * 100 + b"\r\n", 0
                piece = piece * (STEP // len(piece))
                while sent < FLOOD and send_quietly(conn, piece):
                    sent += len(piece)
        elif path.startswith("/reject413"):  # answers at once, reads nothing, closes
            send_quietly(conn, b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        elif path.startswith("/reject401"):  # answers at once, keeps the socket, reads nothing
            send_quietly(conn, b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
            time.sleep(20)
        else:
            send_quietly(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")


def start_upstream():
    listener = socket.socket()
    listener.bind((HOST, 0))
    listener.listen(1024)

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=upstream_session, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


# ---------------------------------------------------------------- the proxy

def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def start_proxy(binary, upstream_port, workdir):
    port = free_port()
    config = os.path.join(workdir, "config.json")
    with open(config, "w") as f:
        json.dump({"port": port, "key": "k", "mode": "dev", "url": f"{HOST}:{upstream_port}"}, f)
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]

    def desktop_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))

    out = open(os.path.join(workdir, "proxy.out"), "wb")
    proc = subprocess.Popen([binary, config], stdout=out, stderr=out, preexec_fn=desktop_limit)
    for _ in range(200):
        try:
            socket.create_connection((HOST, port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    raise SystemExit("robustness: the proxy did not start")


def descriptors(pid):
    """The proxy's open sockets; its event loops open their other descriptors when first used."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return count


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def status_mib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def peak_since(pid, start):
    return f"peak RSS {status_mib(pid, 'VmHWM'):.1f} MiB (from {start:.1f})"


# ---------------------------------------------------------------- clients

def status_of(sock, bound):
    """The status of the answer on `sock`; 0 when closed without one, -1 when none came in time."""
    sock.settimeout(bound)
    data = b""
    try:
        while b"\r\n" not in data:
            got = sock.recv(4096)
            if not got:
                return 0
            data += got
    except socket.timeout:
        return -1
    except OSError:
        return 0
    try:
        return int(data.split(b" ")[1])
    except (IndexError, ValueError):
        return 0


def request(port, raw, bound=2.0):
    start = now()
    try:
        with socket.create_connection((HOST, port), timeout=bound) as s:
            s.sendall(raw)
            status = status_of(s, bound)
    except OSError:
        status = 0
    return status, (now() - start) * 1000


def get(path):
    return f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode()


def is_closed(sock):
    try:
        sock.setblocking(False)
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def idle_row(port, pid):
    base = descriptors(pid)
    held = []
    for _ in range(IDLE_CLIENTS):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect((HOST, port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            break
        held.append(s)
    time.sleep(2.0)
    status, ms = request(port, get("/module/failKey"))
    taken = descriptors(pid) - base
    for s in held:
        s.close()
    served = f"{ms:.1f} ms" if status == 200 else f"no answer ({status})"
    return f"proxy sockets +{taken} for {len(held)}", f"new client: {served}"


def half_heads_row(port, bound=30.0):
    socks = []
    for _ in range(HALF_HEADS):
        s = socket.create_connection((HOST, port))
        s.sendall(b"GET /module/failKey HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ")
        socks.append(s)
    start = now()
    open_socks = list(socks)
    while open_socks and now() - start < bound:
        time.sleep(0.25)
        open_socks = [s for s in open_socks if not is_closed(s)]
    for s in socks:
        s.close()
    closed = HALF_HEADS - len(open_socks)
    return f"{closed} of {HALF_HEADS} closed", f"after {now() - start:.1f} s (bound {bound:.0f} s)"


def client_flood(port, pid, body_start, piece):
    reset_peak(pid)
    start_rss = status_mib(pid, "VmRSS")
    status = -1
    with socket.create_connection((HOST, port)) as s:
        s.sendall(b"POST /sink HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body_start)
        s.settimeout(15)
        sent, start = 0, now()
        try:
            while sent < FLOOD and now() - start < 15:
                s.sendall(piece)
                sent += len(piece)
        except OSError:
            pass
        status = status_of(s, 5)
    return peak_since(pid, start_rss), f"answer {status}, {sent // (1024 * 1024)} MiB sent"


def upstream_flood(port, pid, path):
    reset_peak(pid)
    start_rss = status_mib(pid, "VmRSS")
    received = 0
    with socket.create_connection((HOST, port)) as s:
        s.sendall(get(path))
        s.settimeout(5)
        start = now()
        try:
            while now() - start < 15:
                got = s.recv(1 << 20)
                if not got:
                    break
                received += len(got)
        except OSError:
            pass
    return peak_since(pid, start_rss), f"{received // 1024} KiB reached the client"


def leavers_row(port, pid):
    time.sleep(0.5)
    start_count = descriptors(pid)
    socks = []
    for _ in range(LEAVERS):
        s = socket.create_connection((HOST, port))
        s.sendall(f"GET /slow HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        socks.append(s)
    for s in socks:
        status_of(s, 5)
    during = descriptors(pid)
    for s in socks:
        s.close()
    left = now()
    while now() - left < 5 and descriptors(pid) > start_count:
        time.sleep(0.01)
    back = descriptors(pid) <= start_count
    took = f"back in {(now() - left) * 1000:.0f} ms" if back else f"still {descriptors(pid)} after 5 s"
    return f"{start_count} -> {during} -> {descriptors(pid)}", took


def early_answer(port, path, size):
    with socket.create_connection((HOST, port)) as s:
        s.sendall(f"POST {path} HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: {size}\r\n\r\n".encode())
        result = {}

        def send_body():
            piece, sent = b"b" * STEP, 0
            try:
                while sent < size:
                    sent += s.send(piece[: size - sent])
            except OSError:
                pass

        sender = threading.Thread(target=send_body, daemon=True)
        start = now()
        sender.start()
        result["status"] = status_of(s, 15)
        took = (now() - start) * 1000
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    return f"answer {result['status']}", f"in {took:.0f} ms"


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: robustness.py PROXY_BIN")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    upstream_port = start_upstream()
    with tempfile.TemporaryDirectory(prefix="quav-robust.") as workdir:
        proc, port = start_proxy(sys.argv[1], upstream_port, workdir)
        try:
            if request(port, get("/module/login"))[0] != 200:
                raise SystemExit("robustness: login failed")
            # The floods first, while the proxy's memory is that of a fresh start.
            rows = [
                ("client: endless chunk extension", *client_flood(port, proc.pid, b"1;a=", b"a" * STEP)),
                ("client: endless trailer section",
                 *client_flood(port, proc.pid, b"1\r\na\r\n0\r\n", (b"X-T: " + b"t" * 100 + b"\r\n") * 600)),
                ("upstream: endless chunk extension", *upstream_flood(port, proc.pid, "/chunk-ext")),
                ("upstream: endless trailer section", *upstream_flood(port, proc.pid, "/trailers")),
                (f"{LEAVERS} clients leave mid-answer (sockets)", *leavers_row(port, proc.pid)),
                ("32 MiB POST answered 413 at once", *early_answer(port, "/reject413", 32 << 20)),
                ("64 MiB POST answered 401, unread", *early_answer(port, "/reject401", 64 << 20)),
                (f"{IDLE_CLIENTS} idle connections", *idle_row(port, proc.pid)),
                (f"{HALF_HEADS} half-sent heads", *half_heads_row(port)),
            ]
        finally:
            proc.kill()
            proc.wait()
    width = max(len(r[0]) for r in rows)
    mid = max(len(r[1]) for r in rows)
    print(f"| {'case'.ljust(width)} | {'result'.ljust(mid)} | detail")
    print(f"|-{'-' * width}-|-{'-' * mid}-|-------")
    for name, result, detail in rows:
        print(f"| {name.ljust(width)} | {result.ljust(mid)} | {detail}")
    print("targets: 10,000 idle held and a new client served in < 50 ms; half heads closed by the"
          " head deadline; peak RSS < 32 MiB; fds back within 1 s; early answers unchanged in < 100 ms")


if __name__ == "__main__":
    main()
