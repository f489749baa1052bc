#!/usr/bin/env bash
# Runs the pipe and channel suites of the debug build under valgrind's
# memcheck: any invalid access or leaked block (definite, indirect or
# possible) fails the run. Logs go to build/memcheck/<suite>.log.
#   scripts/memcheck.sh                 pipes and channel (what CI runs)
#   scripts/memcheck.sh faults load     other suites by name
set -euo pipefail
cd "$(dirname "$0")/.."

suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(pipes channel)

scripts/setup.sh
scripts/build.sh debug >/dev/null

# valgrind puts its own operator new in place of the one the allocation
# tests count with, so those tests cannot see anything under it. It runs
# posix_spawn's vfork as a fork, so a program that cannot be started
# shows as a child that exits with 127 rather than as the start's error,
# and it runs one thread at a time, which the child tests' threads making
# pipes at full speed would starve: the child tests run in the other
# builds.
declare -A filters=([channel]="-ChannelAllocation.*" [pipes]="-Subprocess.*")

mkdir -p build/memcheck
status=0
for suite in "${suites[@]}"; do
  log="build/memcheck/$suite.log"
  echo "== memcheck $suite"
  if ! valgrind --tool=memcheck --leak-check=full \
      --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
      --error-exitcode=99 --num-callers=30 --log-file="$log.valgrind" \
      "build/debug/tests/${suite}_tests" --gtest_filter="${filters[$suite]:-*}" >"$log" 2>&1; then
    tail -n 30 "$log"
    grep -A 20 -E "ERROR SUMMARY|lost in" "$log.valgrind" | head -n 80
    echo "memcheck $suite: FAILED (see $log.valgrind)" >&2
    status=1
    continue
  fi
  grep -E '^\[  PASSED  \]' "$log"
  grep -E 'definitely lost|ERROR SUMMARY' "$log.valgrind" | sed 's/^==[0-9]*== */  /'
done
exit $status
