#!/usr/bin/env bash
# Loopback benchmark of the proxy's own routes over HTTP/2 without TLS (h2load) beside the same
# routes over HTTP/1.1 (wrk): "/" (404, no layer) and "/module/failKey" (200, posts a page
# message). Prints one table. BENCH_SECONDS sets each run's length (default 5);
# BENCH_PROXY_BIN names a built quav-proxy-headless, else it is built in build-bench.
# Everything listens on 127.0.0.1 and stops when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${BENCH_SECONDS:-5}

for tool in h2load wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps)" >&2; exit 1; }
done

. "$root/bench/release-bin.sh"
proxy_bin=$(release_bin quav-proxy-headless "${BENCH_PROXY_BIN:-}")

work=$(mktemp -d /tmp/quav-h2bench.XXXXXX)
proxy_pid=
cleanup() {
  [ -n "$proxy_pid" ] && { kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Nothing is forwarded here; the remote host only has to be a valid authority.
printf '{"port": %s, "key": "benchkey", "mode": "dev", "url": "127.0.0.1:9"}\n' "$port" > "$work/config.json"
# The headless program prints every page message; a file keeps its output drained.
"$proxy_bin" "$work/config.json" > "$work/proxy.out" 2>&1 & proxy_pid=$!

base="http://127.0.0.1:$port"
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 1 "$base/" && break
  sleep 0.1
done
[ "$(curl -s -o /dev/null -w '%{http_version}' --http2-prior-knowledge "$base/")" = 2 ] \
  || { echo "bench: the proxy does not answer HTTP/2 on $base" >&2; cat "$work/proxy.out" >&2; exit 1; }

cat > "$work/report.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("RESULT %.0f %.0f %.0f %d\n",
    summary.requests / (summary.duration / 1e6), latency.mean, latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA

# URL CONNECTIONS -> "req/s mean_us p99_us errors"
run_wrk() {
  wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d "${secs}s" --timeout 11s -s "$work/report.lua" "$1" \
    | awk '/^RESULT/ { print $2, $3, $4, $5 }'
}

# URL CONNECTIONS STREAMS -> "req/s mean_us - errors"
run_h2load() {
  h2load -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -m "$3" -D "$secs" "$1" | awk '
    function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; return v * 1e6 }
    /^finished in/ { rps = $4 + 0 }
    /^requests:/ { errors = $12 + $14 }
    /^time for request:/ { mean = us($6) }
    END { printf "%.0f %.0f - %d\n", rps, mean, errors }'
}

row() { # route protocol load result
  read -r rps mean p99 errors <<<"$4"
  printf '| %-16s | %-8s | %-22s | %9s | %9s | %9s | %6s |\n' "$1" "$2" "$3" "$rps" "$mean" "$p99" "$errors"
}

printf '| %-16s | %-8s | %-22s | %9s | %9s | %9s | %6s |\n' route protocol load 'req/s' 'mean µs' 'p99 µs' errors
printf '|%s|\n' "------------------|----------|------------------------|-----------|-----------|-----------|--------"
for route in / /module/failKey; do
  row "$route" HTTP/1.1 "16 connections" "$(run_wrk "$base$route" 16)"
  row "$route" HTTP/2 "1 connection x 16" "$(run_h2load "$base$route" 1 16)"
  row "$route" HTTP/2 "16 connections x 10" "$(run_h2load "$base$route" 16 10)"
done
