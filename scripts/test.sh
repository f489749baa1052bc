#!/usr/bin/env bash
# Sets up, builds and runs every test suite: the debug build, the address and
# undefined-behaviour sanitizer build, the thread-sanitizer build, the pipe
# and channel suites under valgrind, each fuzz target for a bounded time
# (ORVANE_FUZZ_SECONDS, 60 by default), then the installed package: an
# outside project and the examples built against it, the installed orvane,
# and the Debian package; and then the Windows flavour (mingw-w64 cross
# build, its suite under Wine: scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="${ORVANE_JOBS:-$(nproc)}"

run_suite() {
  local preset="$1"
  echo "== $preset: build"
  scripts/build.sh "$preset" >/dev/null
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
}

run_suite debug
run_suite asan
run_suite tsan

echo "== bindings: the C interface from Python and C#"
scripts/test-bindings.sh build/debug

echo "== memcheck: pipe and channel suites under valgrind"
scripts/memcheck.sh

echo "== fuzz: every target from its seed corpus"
scripts/fuzz.sh

echo "== package: install, build an outside project and the examples against it, make the .deb"
scripts/check-package.sh build/debug

scripts/test-windows.sh
