#!/usr/bin/env bash
# One channel over a named pipe under a sustained stream of messages, for a
# minute by default, in the release build. It compares descriptors,
# threads and RSS (from /proc) before, after a warm-up and at the end, and
# checks every message byte for byte: it fails on any loss or growth.
#   scripts/soak.sh          60 s
#   scripts/soak.sh 600      ten minutes (or ORVANE_SOAK_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${ORVANE_SOAK_SECONDS:-60}}"
preset="${ORVANE_SOAK_PRESET:-release}"

scripts/setup.sh
scripts/build.sh "$preset" >/dev/null
echo "== soak: ${seconds}s in the $preset build"
log="build/$preset/soak.log"
status=0
ORVANE_SOAK_SECONDS="$seconds" "build/$preset/tests/load_tests" --gtest_filter='Soak.*' >"$log" 2>&1 || status=$?
grep -E '^\[ +(tally|OK|FAILED) +\]|Failure|Which is|grew' "$log" || true
[ "$status" -eq 0 ] || echo "soak: FAILED (see $log)" >&2
exit "$status"
