#!/usr/bin/env bash
# Builds and runs every test: the release suite, then the AddressSanitizer +
# UndefinedBehaviorSanitizer build, then the ThreadSanitizer build of the
# threaded layers. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --peers || exit 1
jobs=$(nproc)
status=0

run() {  # run <dir> <ctest args...> -- <cmake args...>
  local dir=$1; shift
  local ctest_args=()
  while [[ $# -gt 0 && "$1" != "--" ]]; do ctest_args+=("$1"); shift; done
  shift
  echo "=== $dir"
  cmake -S . -B "build/$dir" -G Ninja "$@" >/dev/null || return 1
  cmake --build "build/$dir" -j "$jobs" || return 1
  (cd "build/$dir" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run release -- -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
run asan -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICTAVO_SANITIZE=address -DPICTAVO_BENCH=OFF || status=1
# The threaded layers under ThreadSanitizer.
run tsan -L 'Platform|Igc|IgcIo|IgcWork|Irs|IrsMatte|IgcTiff|IgcJpeg|ImfCore|ImfOp|ImfFile|ImfView|api' -LE 'nontsan' -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICTAVO_SANITIZE=thread -DPICTAVO_BENCH=OFF || status=1

# The TIFF library's libFuzzer targets over their committed corpora (clang).
echo "=== fuzz"
JOBS=$jobs scripts/fuzz.sh || status=1

if ((status)); then echo "FAILED"; else echo "ALL TEST RUNS PASSED"; fi
exit $status
