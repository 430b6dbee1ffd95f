#!/usr/bin/env bash
# Start-up of the tray program on a virtual display of its own, with a session bus and an XEmbed
# tray host, beside its floor (bench/floor.c: one GTK window with one web view showing the same
# page with the same WebKit settings, built here): time from exec until the main window is
# mapped, until its page has painted (the window's picture holds more than a handful of
# colours), CPU time spent by then and for the next 3 s, and resident (RSS) and proportional
# (PSS) memory of the program and of the web engine's processes once it has settled. Median of
# RUNS starts of each (default 5), the two taking turns.
# BENCH_APP_BIN names a built quav-proxy; else it is built in Release in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-5}

for tool in Xvfb trayer xdotool import dbus-run-session python3 cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps)" >&2; exit 1; }
done

. "$root/bench/release-bin.sh"
app_bin=$(release_bin quav-proxy "${BENCH_APP_BIN:-}")
floor_dir=$(mktemp -d /tmp/quav-floor.XXXXXX)
trap 'rm -rf "$floor_dir"' EXIT
# shellcheck disable=SC2046
cc -O2 -o "$floor_dir/floor" "$root/bench/floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1) \
  || { echo "bench: the floor program does not build" >&2; exit 1; }

dbus-run-session -- python3 - "$app_bin" "$runs" "$floor_dir/floor" "$root/src" <<'PY'
import os, statistics, subprocess, sys, time

app, runs, floor, pages = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
TITLE = "쿠델 연계 프로그램"
TICK = os.sysconf("SC_CLK_TCK")

def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith(field + ":"))
    except (OSError, StopIteration):
        return 0

def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
    except (OSError, StopIteration):
        return 0

def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime, stime, and the children's that have been waited for
        return sum(int(v) for v in fields[11:15]) / TICK
    except OSError:
        return 0.0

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

def one_start(command):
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
    prog = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        engine = descendants(prog.pid)
        cpu = cpu_seconds(prog.pid) + sum(cpu_seconds(p) for p in engine)
        return dict(mapped=mapped * 1000, painted=painted * 1000, cpu=cpu * 1000,
                    rss=status_kib(prog.pid, "VmRSS") / 1024, pss=pss_kib(prog.pid) / 1024,
                    anon=status_kib(prog.pid, "RssAnon") / 1024,
                    engine_rss=sum(status_kib(p, "VmRSS") for p in engine) / 1024,
                    engine_pss=sum(pss_kib(p) for p in engine) / 1024)
    finally:
        for p in (prog, tray, xvfb):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()

program, base = [], []
for _ in range(runs):
    program.append(one_start([app]))
    base.append(one_start([floor, pages, TITLE]))
med = lambda results, key: statistics.median(r[key] for r in results)
rows = [("exec to main window mapped", "mapped", "ms"), ("exec to page painted", "painted", "ms"),
        ("CPU time, all processes, until 3 s after painted", "cpu", "ms"),
        ("resident memory (RSS), program", "rss", "MiB"),
        ("proportional memory (PSS), program", "pss", "MiB"),
        ("of its RSS, anonymous (not mapped from files)", "anon", "MiB"),
        ("RSS, web engine processes", "engine_rss", "MiB"),
        ("PSS, web engine processes", "engine_pss", "MiB")]
print(f"| start-up ({runs} runs each, median) | program | floor | program / floor |")
print("|---|---|---|---|")
for label, key, unit in rows:
    p, f = med(program, key), med(base, key)
    digits = 0 if unit == "ms" else 1
    print(f"| {label} | {p:.{digits}f} {unit} | {f:.{digits}f} {unit} | {p / f if f else 0:.2f} |")
total = lambda r: r["pss"] + r["engine_pss"]
p, f = statistics.median(map(total, program)), statistics.median(map(total, base))
print(f"| PSS, all processes | {p:.1f} MiB | {f:.1f} MiB | {p / f if f else 0:.2f} |")
print("targets: mapped, painted, CPU and PSS of all processes <= 1.05 x the floor")
PY
