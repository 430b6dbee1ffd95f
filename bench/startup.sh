#!/usr/bin/env bash
# Start-up of the tray program on a virtual display of its own, with a session bus and an XEmbed
# tray host: time from exec until the main window is mapped, until its page has painted (the
# window's picture holds more than a handful of colours), and resident memory of the program (in
# all, and the part not mapped from files such as the shared libraries) and of the web engine's
# processes once it has settled. Median of RUNS starts (default 5).
# BENCH_APP_BIN names a built quav-proxy; else it is built in Release in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-5}

for tool in Xvfb trayer xdotool import dbus-run-session python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps)" >&2; exit 1; }
done

. "$root/bench/release-bin.sh"
app_bin=$(release_bin quav-proxy "${BENCH_APP_BIN:-}")

exec dbus-run-session -- python3 - "$app_bin" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

app, runs = sys.argv[1], int(sys.argv[2])
TITLE = "쿠델 연계 프로그램"

def rss_kib(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith(field + ":"))
    except (OSError, StopIteration):
        return 0

def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    pairs = [tuple(map(int, l.split())) for l in out.strip().splitlines()]
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for child, parent in pairs:
            if parent == p:
                found.append(child)
                todo.append(child)
    return found

def one_start():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        env = dict(os.environ, DISPLAY=":" + f.readline().strip())
    tray = subprocess.Popen(["trayer", "--SetDockType", "true"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    start = time.monotonic()
    prog = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = ""
        while not window and time.monotonic() - start < 30:
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                                    env=env, capture_output=True, text=True).stdout.split()
            window = window[0] if window else ""
        mapped = time.monotonic() - start
        painted = None
        while painted is None and time.monotonic() - start < 30:
            colours = subprocess.run(["import", "-window", window, "-format", "%k", "info:"],
                                     env=env, capture_output=True, text=True).stdout.strip()
            if colours.isdigit() and int(colours) > 16:
                painted = time.monotonic() - start
        time.sleep(3)
        own, own_anonymous = rss_kib(prog.pid), rss_kib(prog.pid, "RssAnon")
        engine = sum(rss_kib(p) for p in descendants(prog.pid))
        return mapped, painted, own, own_anonymous, engine
    finally:
        for p in (prog, tray, xvfb):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()

results = [one_start() for _ in range(runs)]
med = lambda i: statistics.median(r[i] for r in results)
print(f"| start-up ({runs} runs, median) | value |")
print("|---|---|")
print(f"| exec to main window mapped | {med(0) * 1000:.0f} ms |")
print(f"| exec to page painted | {med(1) * 1000:.0f} ms |")
print(f"| resident memory, program | {med(2) / 1024:.1f} MiB |")
print(f"| of which anonymous (not mapped from files) | {med(3) / 1024:.1f} MiB |")
print(f"| resident memory, web engine processes | {med(4) / 1024:.1f} MiB |")
PY
