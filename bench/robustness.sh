#!/usr/bin/env bash
# Hostile clients and a misbehaving upstream against the proxy: one table (bench/README.md).
# Everything listens on 127.0.0.1 and stops when the script ends; about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
command -v python3 >/dev/null || { echo "robustness: python3 is missing" >&2; exit 1; }
. "$root/bench/release-bin.sh"
proxy_bin=$(release_bin quav-proxy-headless "${BENCH_PROXY_BIN:-}")
exec timeout 300 python3 "$root/bench/robustness.py" "$proxy_bin"
