#!/usr/bin/env bash
# The Windows flavour, on Debian: installs the mingw-w64 tool chain and its
# dependency prefix (scripts/setup-windows.sh), cross-builds the windows
# preset (OrvaneIO.dll, the test programs, examples and benchmarks), and runs
# the whole suite under Wine, then an outside project against the installed
# package. Prints ctest's summary line; exits non-zero on any failure.
#
# Environment: ORVANE_JOBS (parallel jobs, default nproc), and those of
# scripts/setup-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${ORVANE_JOBS:-$(nproc)}"
build=build/windows

echo "== windows: tool chain"
scripts/setup-windows.sh

echo "== windows: build"
mkdir -p "$build"
if ! { cmake --preset windows && cmake --build --preset windows -j "$jobs"; } >"$build/build.log" 2>&1; then
  grep -E -B2 -A12 'error|Error' "$build/build.log" | head -n 150 >&2 || tail -n 80 "$build/build.log" >&2
  echo "windows: build failed (full log: $build/build.log)" >&2
  exit 1
fi

# One persistent wineserver for the whole run, its helpers detached from our
# output (scripts/wine-env.sh says why); stopped whatever happens.
. scripts/wine-env.sh
trap orvane_wine_stop EXIT
orvane_wine_start "$build"

echo "== windows: test (under Wine)"
# The failed tests that printed nothing at all: a test program that got as
# far as main prints GoogleTest's banner, so these never started. Wine very
# rarely ends a program that way (exit 1, no output, no time); each such test
# is run once more, and the retry is reported.
silent_start_failures() { # LastTest.log
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
       /^Output:$/ { inside = 1; printed = 0; getline; next }
       inside && /^<end of output>$/ { inside = 0; next }
       inside && NF { printed = 1 }
       /^Test Failed\.$/ && !printed { print name }' "$1"
}
status=0
ctest --preset windows -j "$jobs" </dev/null >"$build/ctest.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  silent=$(silent_start_failures "$build/Testing/Temporary/LastTest.log")
  failed=$(grep -cE '^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Exception|Not Run|Subprocess aborted)\)' "$build/ctest.log" || true)
  if [ -n "$silent" ] && [ "$(printf '%s\n' "$silent" | wc -l)" -eq "$failed" ]; then
    pattern=$(printf '%s\n' "$silent" | sed 's/[][\.*^$+?(){}|/]/\\&/g' | paste -sd'|')
    echo "windows: retrying once after a silent start-up failure (no output): $(printf '%s\n' "$silent" | paste -sd' ')"
    status=0
    ctest --preset windows -R "^($pattern)\$" </dev/null >"$build/ctest-retry.log" 2>&1 || status=$?
    cat "$build/ctest-retry.log" >>"$build/ctest.log"
    [ "$status" -eq 0 ] && echo "windows: the retried tests passed"
  fi
fi
if [ "$status" -ne 0 ]; then
  cat "$build/ctest.log"
else
  grep -E '^[0-9]+% tests passed|^Total Test time' "$build/ctest.log"
fi
[ "$status" -eq 0 ] || { echo "windows: tests failed" >&2; exit "$status"; }

echo "== windows package: install and build an outside project against it"
scripts/check-package.sh "$build"
