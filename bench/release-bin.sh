# Sourced by the benchmark scripts; needs $root (the repository).
# release_bin TARGET [GIVEN]: prints GIVEN when it is set, else builds TARGET in Release in
# ${BENCH_BUILD_DIR:-build-bench} and prints where it is.
release_bin() {
  local target=$1 bin=${2:-}
  if [ -z "$bin" ]; then
    local build=${BENCH_BUILD_DIR:-$root/build-bench}
    mkdir -p "$build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAV_BUILD_TESTS=OFF \
      -DQUAV_PRODUCTION_HOST=127.0.0.1:29401 -DQUAV_TEST_HOST=127.0.0.1:29402 \
      -DQUAV_DEV_ADDRESS=127.0.0.1:29403 >"$build/bench-build.log" 2>&1 &&
      cmake --build "$build" --target "$target" >>"$build/bench-build.log" 2>&1 ||
      { cat "$build/bench-build.log" >&2; return 1; }
    bin=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  fi
  [ -x "$bin" ] || { echo "bench: $target not found" >&2; return 1; }
  echo "$bin"
}
