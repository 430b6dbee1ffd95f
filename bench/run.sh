#!/usr/bin/env bash
# Loopback benchmark: this proxy against nginx doing the same reverse-proxy work, both in front
# of one upstream nginx. Prints one table. QUICK=1 shortens every run for a smoke test.
# Everything listens on 127.0.0.1 and stops when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=${QUICK:-0}
if [ "$quick" = 1 ]; then secs=${BENCH_SECONDS:-3}; big_runs=2; a_rounds=1
else secs=${BENCH_SECONDS:-10}; big_runs=5; a_rounds=3; fi

for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps)" >&2; exit 1; }
done

. "$root/bench/release-bin.sh"
proxy_bin=$(release_bin quav-proxy-headless "${BENCH_PROXY_BIN:-}")

work=$(mktemp -d /tmp/quav-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${BENCH_KEEP:-}" ] && echo "bench: kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
up_port=$(free_port); ngx_port=$(free_port); quav_port=$(free_port)

mkdir -p "$work/www" "$work/tmp"
chmod 777 "$work/tmp"
printf 'small response body\n' > "$work/www/small"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
chmod -R a+rX "$work/www"

common_http="
  access_log off;
  error_log $work/error.log warn;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  keepalive_requests 1000000;
  sendfile on;
"

nginx_conf() { # name, worker count, http body
  cat > "$work/$1.conf" <<CONF
worker_processes $2;
daemon off;
pid $work/$1.pid;
error_log $work/$1.error.log warn;
events { worker_connections 4096; }
http {
$common_http
$3
}
CONF
}

nginx_conf upstream auto "
  server {
    listen 127.0.0.1:$up_port;
    root $work/www;
    location = /big.bin { }
    location / { default_type text/plain; try_files /small =404; }
  }"

# The reverse proxy doing what this proxy does: pooled keep-alive upstream, Host set to the
# upstream, x-mKey on /api/, redirects and cookies rewritten, 10 s read time-out, streaming.
nginx_conf revproxy 1 "
  upstream remote { server 127.0.0.1:$up_port; keepalive 64; keepalive_timeout 90s; }
  server {
    listen 127.0.0.1:$ngx_port;
    location = / { return 404; }
    location = /module/failKey { return 200 'Module Key Fail'; }
    location = /module/login { return 200 'Login Success!'; }
    location / {
      proxy_pass http://remote;
      proxy_http_version 1.1;
      proxy_set_header Connection '';
      proxy_set_header Host 127.0.0.1:$up_port;
      proxy_redirect http://127.0.0.1:$up_port/ http://\$http_host/;
      proxy_cookie_flags ~ nosecure samesite=lax;
      proxy_read_timeout 10s;
      proxy_buffering off;
      proxy_request_buffering off;
    }
    location /api/ {
      proxy_pass http://remote;
      proxy_http_version 1.1;
      proxy_set_header Connection '';
      proxy_set_header Host 127.0.0.1:$up_port;
      proxy_set_header x-mKey benchkey;
      proxy_redirect http://127.0.0.1:$up_port/ http://\$http_host/;
      proxy_cookie_flags ~ nosecure samesite=lax;
      proxy_read_timeout 10s;
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }"

cat > "$work/config.json" <<CONF
{"port": $quav_port, "key": "benchkey", "mode": "dev", "url": "127.0.0.1:$up_port"}
CONF

nginx -p "$work" -c "$work/upstream.conf" & pids+=($!)
nginx -p "$work" -c "$work/revproxy.conf" & pids+=($!); ngx_master=$!
# The headless tool prints page messages on stdout; a file keeps it drained.
"$proxy_bin" "$work/config.json" > "$work/quav.out" 2>&1 & pids+=($!); quav_pid=$!

wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers on 127.0.0.1:$1" >&2; cat "$work"/*.log "$work/quav.out" >&2 || true; exit 1
}
wait_port "$up_port"; wait_port "$ngx_port"; wait_port "$quav_port"
ngx_worker=$(pgrep -P "$ngx_master" | head -n 1)

curl -sf -o /dev/null "http://127.0.0.1:$quav_port/module/login"
curl -sf -o /dev/null "http://127.0.0.1:$quav_port/small" || { echo "bench: gated route does not answer 200" >&2; exit 1; }

cat > "$work/report.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("RESULT %.0f %.0f %.0f %d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA

# wrk URL CONNECTIONS -> "rps p50_us p99_us socket_errors"
run_wrk() {
  wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d "${secs}s" --timeout 11s -s "$work/report.lua" "$1" \
    | awk '/^RESULT/ { print $2, $3, $4, $5 }'
}

reset_peak() { echo 5 > "/proc/$1/clear_refs" 2>/dev/null || true; }
peak_kib() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# MB/s of the 64 MiB file, median of several downloads.
speed() {
  for _ in $(seq "$big_runs"); do
    curl -s -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$1/big.bin"
  done | median | awk '{ printf "%.0f\n", $1 / 1e6 }'
}

# One connection is at the mercy of the scheduler: the three columns take turns for several
# rounds and each figure is the median of its rounds.
: > "$work/a.txt"
for _ in $(seq "$a_rounds"); do
  for column in "d $up_port" "n $ngx_port" "q $quav_port"; do
    set -- $column
    echo "$1 $(run_wrk "http://127.0.0.1:$2/small" 1)" >> "$work/a.txt"
  done
done
a_figure() { awk -v c="$1" -v f="$2" '$1 == c { print $(f + 1) }' "$work/a.txt" | median; }
a_d_rps=$(a_figure d 1); a_d_p50=$(a_figure d 2); a_d_p99=$(a_figure d 3)
a_n_rps=$(a_figure n 1); a_n_p50=$(a_figure n 2); a_n_p99=$(a_figure n 3)
a_q_rps=$(a_figure q 1); a_q_p50=$(a_figure q 2); a_q_p99=$(a_figure q 3)

reset_peak "$ngx_worker"; reset_peak "$quav_pid"
read -r b1_n_rps _ _ b1_n_err < <(run_wrk "http://127.0.0.1:$ngx_port/" 64)
read -r b1_q_rps _ _ b1_q_err < <(run_wrk "http://127.0.0.1:$quav_port/" 64)
read -r b2_n_rps _ _ b2_n_err < <(run_wrk "http://127.0.0.1:$ngx_port/module/failKey" 64)
read -r b2_q_rps _ _ b2_q_err < <(run_wrk "http://127.0.0.1:$quav_port/module/failKey" 64)
b_n_rss=$(peak_kib "$ngx_worker"); b_q_rss=$(peak_kib "$quav_pid")

reset_peak "$ngx_worker"; reset_peak "$quav_pid"
c_d=$(speed "$up_port"); c_n=$(speed "$ngx_port"); c_q=$(speed "$quav_port")
c_n_rss=$(peak_kib "$ngx_worker"); c_q_rss=$(peak_kib "$quav_pid")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1000 }'; }

{
  printf '%-44s %12s %12s %12s %9s %9s\n' measure direct nginx quav-proxy "q/direct" "q/nginx"
  printf '%-44s %12s %12s %12s %9s %9s\n' "a. small GET, 1 conn: requests/s" "$a_d_rps" "$a_n_rps" "$a_q_rps" "$(ratio "$a_q_rps" "$a_d_rps")" "$(ratio "$a_q_rps" "$a_n_rps")"
  printf '%-44s %12s %12s %12s %9s %9s\n' "a. small GET, 1 conn: p50 ms" "$(ms "$a_d_p50")" "$(ms "$a_n_p50")" "$(ms "$a_q_p50")" "$(ratio "$a_q_p50" "$a_d_p50")" "$(ratio "$a_q_p50" "$a_n_p50")"
  printf '%-44s %12s %12s %12s %9s %9s\n' "a. small GET, 1 conn: p99 ms" "$(ms "$a_d_p99")" "$(ms "$a_n_p99")" "$(ms "$a_q_p99")" "$(ratio "$a_q_p99" "$a_d_p99")" "$(ratio "$a_q_p99" "$a_n_p99")"
  printf '%-44s %12s %12s %12s %9s %9s\n' "b. / (404), 64 conns: requests/s" - "$b1_n_rps" "$b1_q_rps" - "$(ratio "$b1_q_rps" "$b1_n_rps")"
  printf '%-44s %12s %12s %12s %9s %9s\n' "b. /module/failKey, 64 conns: requests/s" - "$b2_n_rps" "$b2_q_rps" - "$(ratio "$b2_q_rps" "$b2_n_rps")"
  printf '%-44s %12s %12s %12s %9s %9s\n' "c. 64 MiB download: MB/s" "$c_d" "$c_n" "$c_q" "$(ratio "$c_q" "$c_d")" "$(ratio "$c_q" "$c_n")"
  printf '%-44s %12s %12s %12s %9s %9s\n' "d. peak RSS during b: KiB" - "$b_n_rss" "$b_q_rss" - "$(ratio "$b_q_rss" "$b_n_rss")"
  printf '%-44s %12s %12s %12s %9s %9s\n' "d. peak RSS during c: KiB" - "$c_n_rss" "$c_q_rss" - "$(ratio "$c_q_rss" "$c_n_rss")"
  echo "targets: a rps >= 1.00 and p99 <= 1.00 of nginx; b >= 1.00; c >= 0.90; d <= 2.00 (nginx: 1 worker)"
  echo "socket errors during b: nginx $b1_n_err/$b2_n_err, quav-proxy $b1_q_err/$b2_q_err; ${secs}s per wrk run, a: median of $a_rounds rounds, c: median of $big_runs downloads"
}
