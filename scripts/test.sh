#!/usr/bin/env bash
# Sets up, checks the formatting (scripts/check-format.sh), builds and runs
# every test suite: the debug build, the address and
# undefined-behaviour sanitizer build, the thread-sanitizer build, the pipe
# and channel suites under valgrind, each fuzz target for a bounded time
# (ORVANE_FUZZ_SECONDS, 60 by default), then the installed package: an
# outside project, the code blocks of the README and docs/ and the examples
# built against it, the installed orvane, and the Debian package; and then
# the Windows flavour (mingw-w64 cross build, its suite under Wine:
# scripts/test-windows.sh).
#
# Each phase runs even when an earlier one failed and prints its duration;
# the last line is the verdict over all of them, in the form
#   test.sh: N passed, M failed (the failed phases, if any) in Xm YYs
# The exit status is 1 when any phase failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="${ORVANE_JOBS:-$(nproc)}"

duration() { printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)); }

passed=0
failed=()
# phase NAME COMMAND...: runs COMMAND as one phase of the verdict. It runs in
# a subshell with errexit in force, so a phase's first failing step ends it.
phase() {
  local name="$1" start=$SECONDS status=0
  shift
  echo "== $name"
  set +e
  (set -e; "$@")
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "== $name: passed in $(duration $((SECONDS - start)))"
  else
    failed+=("$name")
    echo "== $name: FAILED (exit status $status) in $(duration $((SECONDS - start)))"
  fi
}

run_suite() {
  local preset="$1"
  echo "== $preset: build"
  scripts/build.sh "$preset" >/dev/null
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
}

phase format scripts/check-format.sh                 # every C and C++ file as .clang-format says
phase debug run_suite debug
phase asan run_suite asan
phase tsan run_suite tsan
phase bindings scripts/test-bindings.sh build/debug   # the C interface from Python and C#
phase memcheck scripts/memcheck.sh                   # the pipe and channel suites under valgrind
phase fuzz scripts/fuzz.sh                           # every target from its seed corpus
phase package scripts/check-package.sh build/debug   # install; outside project, README and docs/ blocks, examples, .deb
phase windows scripts/test-windows.sh

verdict="${passed} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || verdict+=" (${failed[*]})"
echo "test.sh: $verdict in $(duration "$SECONDS")"
[ ${#failed[@]} -eq 0 ]
