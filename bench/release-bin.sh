# Sourced by the benchmark scripts; needs $root (the repository).
# release_bin TARGET [GIVEN [BUILD_DIR [CMAKE_OPTION...]]]: prints GIVEN when it is set, else
# builds TARGET in Release in BUILD_DIR (default ${BENCH_BUILD_DIR:-build-bench}), with the
# options given after the usual ones, and prints where it is.
release_bin() {
  local target=$1 bin=${2:-} build=${3:-${BENCH_BUILD_DIR:-$root/build-bench}}
  shift $(($# < 3 ? $# : 3))
  if [ -z "$bin" ]; then
    mkdir -p "$build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAV_BUILD_TESTS=OFF \
      -DQUAV_PRODUCTION_HOST=127.0.0.1:29401 -DQUAV_TEST_HOST=127.0.0.1:29402 \
      -DQUAV_DEV_ADDRESS=127.0.0.1:29403 "$@" >"$build/bench-build.log" 2>&1 &&
      cmake --build "$build" --target "$target" >>"$build/bench-build.log" 2>&1 ||
      { cat "$build/bench-build.log" >&2; return 1; }
    bin=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  fi
  [ -x "$bin" ] || { echo "bench: $target not found" >&2; return 1; }
  echo "$bin"
}
