# Sourced by the benchmark scripts: sets proxy_bin to $BENCH_PROXY_BIN, or builds
# quav-proxy-headless in Release in ${BENCH_BUILD_DIR:-build-bench} and points at it there.
# Needs $root (the repository).
if [ -z "${BENCH_PROXY_BIN:-}" ]; then
  build=${BENCH_BUILD_DIR:-$root/build-bench}
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAV_BUILD_TESTS=OFF \
    -DQUAV_PRODUCTION_HOST=127.0.0.1:39401 -DQUAV_TEST_HOST=127.0.0.1:39402 \
    -DQUAV_DEV_ADDRESS=127.0.0.1:39403 >"$build/bench-build.log" 2>&1 &&
    cmake --build "$build" --target quav-proxy-headless >>"$build/bench-build.log" 2>&1 ||
    { cat "$build/bench-build.log" >&2; exit 1; }
  proxy_bin=$(find "$build" -type f -name quav-proxy-headless -perm -u+x | head -n 1)
else
  proxy_bin=$BENCH_PROXY_BIN
fi
[ -x "$proxy_bin" ] || { echo "bench: quav-proxy-headless not found" >&2; exit 1; }
