#!/usr/bin/env bash
# Loopback benchmark: this proxy against nginx doing the same reverse-proxy work, both in front
# of one upstream nginx, on two paths: a plain-HTTP upstream (mode "dev") and an HTTPS upstream
# (TLS 1.3, a certificate for "localhost" from a CA made here; the production mode, built with
# its host pointing there). Prints one table. QUICK=1 shortens every run for a smoke test.
# Everything listens on 127.0.0.1 and stops when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=${QUICK:-0}
if [ "$quick" = 1 ]; then secs=${BENCH_SECONDS:-3}; big_runs=2; a_rounds=1
else secs=${BENCH_SECONDS:-10}; big_runs=5; a_rounds=3; fi
# Row a's runs are shorter: six columns take turns for several rounds.
a_secs=$(( secs > 1 ? (secs + 1) / 2 : 1 ))
# The production host is built into the program, so the HTTPS upstream's port is fixed.
tls_port=${BENCH_TLS_PORT:-29410}
# The rows to measure (letters of a, b, c; d comes with b and c); the rest print "-".
rows=${BENCH_ROWS:-abc}
has_row() { [[ $rows == *$1* ]]; }

for tool in nginx wrk curl openssl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps)" >&2; exit 1; }
done

. "$root/bench/release-bin.sh"
proxy_bin=$(release_bin quav-proxy-headless "${BENCH_PROXY_BIN:-}")
tls_proxy_bin=$(release_bin quav-proxy-headless "${BENCH_TLS_PROXY_BIN:-}" \
  "${BENCH_BUILD_DIR:-$root/build-bench}-tls" -DQUAV_PRODUCTION_HOST="localhost:$tls_port")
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
ngx_tls_port=$(free_port); quav_tls_port=$(free_port)
python3 -c 'import socket,sys; socket.create_server(("127.0.0.1", int(sys.argv[1]))).close()' "$tls_port" \
  2>/dev/null || { echo "bench: 127.0.0.1:$tls_port is taken (BENCH_TLS_PORT)" >&2; exit 1; }

mkdir -p "$work/www" "$work/tmp" "$work/tls"
chmod 777 "$work/tmp"
printf 'small response body\n' > "$work/www/small"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
chmod -R a+rX "$work/www"

# A CA made for this run and a certificate for "localhost" that it signs.
tls=$work/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=quav-bench-ca \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' > "$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2>/dev/null
chmod -R a+rX "$tls"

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

upstream_locations="
    root $work/www;
    location = /big.bin { }
    location / { default_type text/plain; try_files /small =404; }"
nginx_conf upstream auto "
  server { listen 127.0.0.1:$up_port; $upstream_locations }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    ssl_protocols TLSv1.3;
    $upstream_locations
  }"

# The locations of a reverse proxy doing what this proxy does: pooled keep-alive upstream $1
# (scheme://pool), Host set to the upstream $2, x-mKey on /api/, redirects and cookies
# rewritten, 10 s read time-out, streaming; $3 holds what the pool's scheme needs.
proxy_locations() {
  local route
  for route in "/" "/api/"; do
    local mkey=""
    [ "$route" = /api/ ] && mkey="proxy_set_header x-mKey benchkey;"
    cat <<LOCATION
    location $route {
      proxy_pass $1;
      proxy_http_version 1.1;
      proxy_set_header Connection '';
      proxy_set_header Host $2;
      $mkey
      proxy_redirect ${1%%://*}://$2/ http://\$http_host/;
      proxy_cookie_flags ~ nosecure samesite=lax;
      proxy_read_timeout 10s;
      proxy_buffering off;
      proxy_request_buffering off;
      $3
    }
LOCATION
  done
}
own_locations="
    location = / { return 404; }
    location = /module/failKey { return 200 'Module Key Fail'; }
    location = /module/login { return 200 'Login Success!'; }"

nginx_conf revproxy 1 "
  upstream remote { server 127.0.0.1:$up_port; keepalive 64; keepalive_timeout 90s; }
  upstream remote_tls { server 127.0.0.1:$tls_port; keepalive 64; keepalive_timeout 90s; }
  server {
    listen 127.0.0.1:$ngx_port;
    $own_locations
$(proxy_locations http://remote "127.0.0.1:$up_port" "")
  }
  server {
    listen 127.0.0.1:$ngx_tls_port;
    $own_locations
$(proxy_locations https://remote_tls "localhost:$tls_port" "
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $tls/ca.pem;
      proxy_ssl_name localhost;
      proxy_ssl_server_name on;
      proxy_ssl_protocols TLSv1.3;
      proxy_ssl_session_reuse on;")
  }"

cat > "$work/config.json" <<CONF
{"port": $quav_port, "key": "benchkey", "mode": "dev", "url": "127.0.0.1:$up_port"}
CONF
# No mode: the production host, which this build has at localhost:$tls_port.
cat > "$work/config-tls.json" <<CONF
{"port": $quav_tls_port, "key": "benchkey"}
CONF

nginx -p "$work" -c "$work/upstream.conf" & pids+=($!)
nginx -p "$work" -c "$work/revproxy.conf" & pids+=($!); ngx_master=$!
# The headless tool prints page messages on stdout; a file keeps it drained.
"$proxy_bin" "$work/config.json" > "$work/quav.out" 2>&1 & pids+=($!); quav_pid=$!
SSL_CERT_FILE=$tls/ca.pem "$tls_proxy_bin" "$work/config-tls.json" > "$work/quav-tls.out" 2>&1 &
pids+=($!); quav_tls_pid=$!

wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers on 127.0.0.1:$1" >&2; cat "$work"/*.log "$work"/*.out >&2 || true; exit 1
}
wait_port "$up_port"; wait_port "$ngx_port"; wait_port "$ngx_tls_port"
wait_port "$quav_port"; wait_port "$quav_tls_port"

tls_direct="https://127.0.0.1:$tls_port"
for base in "http://127.0.0.1:$quav_port" "http://127.0.0.1:$quav_tls_port"; do
  curl -sf -o /dev/null "$base/module/login"
  curl -sf -o /dev/null "$base/small" || { echo "bench: gated route of $base does not answer 200" >&2; exit 1; }
done
curl -sf -o /dev/null --cacert "$tls/ca.pem" --resolve "localhost:$tls_port:127.0.0.1" "https://localhost:$tls_port/small" \
  || { echo "bench: the HTTPS upstream does not answer" >&2; exit 1; }
curl -sf -o /dev/null "http://127.0.0.1:$ngx_tls_port/small" \
  || { echo "bench: nginx does not reach the HTTPS upstream" >&2; cat "$work"/*.log >&2; exit 1; }

cat > "$work/report.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("RESULT %.0f %.0f %.0f %d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA

# wrk URL CONNECTIONS [SECONDS] -> "rps p50_us p99_us socket_errors"
run_wrk() {
  wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d "${3:-$secs}s" --timeout 11s -s "$work/report.lua" "$1" \
    | awk '/^RESULT/ { print $2, $3, $4, $5 }'
}

# A process that ended (a crash) fails the run with the logs, rather than with its missing peak.
still_running() {
  for p in "$@"; do
    kill -0 "$p" 2>/dev/null && continue
    echo "bench: process $p has ended" >&2; tail -n 20 "$work"/*.log "$work"/*.out >&2 || true
    exit 1
  done
}
# Before each phase: the nginx worker of now (its master replaces one that dies), peaks reset.
start_phase() {
  still_running "$ngx_master" "$quav_pid" "$quav_tls_pid"
  ngx_worker=$(pgrep -P "$ngx_master" | head -n 1)
  for p in "$ngx_worker" "$@"; do reset_peak "$p"; done
}
reset_peak() { echo 5 > "/proc/$1/clear_refs" 2>/dev/null || true; }
peak_kib() { still_running "$1"; awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# MB/s of the 64 MiB file at URL, median of several downloads.
speed() {
  for _ in $(seq "$big_runs"); do
    curl -s -o /dev/null --max-time 60 --cacert "$tls/ca.pem" -w '%{speed_download}\n' \
      --resolve "localhost:$tls_port:127.0.0.1" "$1/big.bin"
  done | median | awk '{ printf "%.0f\n", $1 / 1e6 }'
}

# One connection is at the mercy of the scheduler: the columns take turns for several rounds
# and each figure is the median of its rounds.
: > "$work/a.txt"
has_row a || a_rounds=0
for _ in $(seq "$a_rounds"); do
  for column in "d http://127.0.0.1:$up_port" "n http://127.0.0.1:$ngx_port" \
    "q http://127.0.0.1:$quav_port" "D $tls_direct" "N http://127.0.0.1:$ngx_tls_port" \
    "Q http://127.0.0.1:$quav_tls_port"; do
    set -- $column
    echo "$1 $(run_wrk "$2/small" 1 "$a_secs")" >> "$work/a.txt"
  done
done
a_figure() { awk -v c="$1" -v f="$2" '$1 == c { print $(f + 1) }' "$work/a.txt" | median | grep . || echo -; }

b1_n_rps=- b1_q_rps=- b2_n_rps=- b2_q_rps=- b1_n_err=- b1_q_err=- b2_n_err=- b2_q_err=-
b_n_rss=- b_q_rss=-
if has_row b; then
  start_phase "$quav_pid"
  read -r b1_n_rps _ _ b1_n_err < <(run_wrk "http://127.0.0.1:$ngx_port/" 64)
  read -r b1_q_rps _ _ b1_q_err < <(run_wrk "http://127.0.0.1:$quav_port/" 64)
  read -r b2_n_rps _ _ b2_n_err < <(run_wrk "http://127.0.0.1:$ngx_port/module/failKey" 64)
  read -r b2_q_rps _ _ b2_q_err < <(run_wrk "http://127.0.0.1:$quav_port/module/failKey" 64)
  b_n_rss=$(peak_kib "$ngx_worker"); b_q_rss=$(peak_kib "$quav_pid")
fi

c_d=- c_n=- c_q=- c_n_rss=- c_q_rss=- C_d=- C_n=- C_q=- C_n_rss=- C_q_rss=-
if has_row c; then
  start_phase "$quav_pid"
  c_d=$(speed "http://127.0.0.1:$up_port"); c_n=$(speed "http://127.0.0.1:$ngx_port")
  c_q=$(speed "http://127.0.0.1:$quav_port")
  c_n_rss=$(peak_kib "$ngx_worker"); c_q_rss=$(peak_kib "$quav_pid")

  start_phase "$quav_tls_pid"
  C_d=$(speed "https://localhost:$tls_port"); C_n=$(speed "http://127.0.0.1:$ngx_tls_port")
  C_q=$(speed "http://127.0.0.1:$quav_tls_port")
  C_n_rss=$(peak_kib "$ngx_worker"); C_q_rss=$(peak_kib "$quav_tls_pid")
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b > 0) printf "%.2f", a / b; else print "-" }'; }
ms() { [ "$1" = - ] && echo - || awk -v u="$1" 'BEGIN { printf "%.3f", u / 1000 }'; }
row() { # label direct nginx quav
  printf '%-48s %12s %12s %12s %9s %9s\n' "$1" "$2" "$3" "$4" "$(ratio "$4" "$2")" "$(ratio "$4" "$3")"
}
a_rows() { # path label, columns for direct nginx quav
  row "a. $1 small GET, 1 conn: requests/s" "$(a_figure "$2" 1)" "$(a_figure "$3" 1)" "$(a_figure "$4" 1)"
  row "a. $1 small GET, 1 conn: p50 ms" "$(ms "$(a_figure "$2" 2)")" "$(ms "$(a_figure "$3" 2)")" "$(ms "$(a_figure "$4" 2)")"
  row "a. $1 small GET, 1 conn: p99 ms" "$(ms "$(a_figure "$2" 3)")" "$(ms "$(a_figure "$3" 3)")" "$(ms "$(a_figure "$4" 3)")"
}

{
  printf '%-48s %12s %12s %12s %9s %9s\n' measure direct nginx quav-proxy "q/direct" "q/nginx"
  a_rows plain d n q
  a_rows HTTPS D N Q
  row "b. / (404), 64 conns: requests/s" - "$b1_n_rps" "$b1_q_rps"
  row "b. /module/failKey, 64 conns: requests/s" - "$b2_n_rps" "$b2_q_rps"
  row "c. plain 64 MiB download: MB/s" "$c_d" "$c_n" "$c_q"
  row "c. HTTPS 64 MiB download: MB/s" "$C_d" "$C_n" "$C_q"
  row "d. peak RSS during b: KiB" - "$b_n_rss" "$b_q_rss"
  row "d. plain peak RSS during c: KiB" - "$c_n_rss" "$c_q_rss"
  row "d. HTTPS peak RSS during c: KiB" - "$C_n_rss" "$C_q_rss"
  echo "targets, both paths: a rps >= 1.00 and p99 <= 1.00 of nginx; b >= 1.00; c >= 0.80 of direct; d <= 2.00 (nginx: 1 worker)"
  echo "socket errors during b: nginx $b1_n_err/$b2_n_err, quav-proxy $b1_q_err/$b2_q_err; ${secs}s per wrk run (a: ${a_secs}s, median of $a_rounds rounds); c: median of $big_runs downloads"
}
