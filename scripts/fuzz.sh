#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs every fuzz target for a bounded time, starting from
# its seed corpus in fuzz/corpus/<name>. Fails on the first finding; the
# input that caused it is left in build/fuzz/findings/.
#   scripts/fuzz.sh              each target 60 s, or ORVANE_FUZZ_SECONDS (what CI runs)
#   scripts/fuzz.sh 600          each target 600 s
#   scripts/fuzz.sh --long       each target 30 min
#   scripts/fuzz.sh 60 bit_io    only the named targets
# New inputs the fuzzer finds go to build/fuzz/corpus/<name>, never into
# the repository; copy a useful one into fuzz/corpus/<name> by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${ORVANE_FUZZ_SECONDS:-60}"
if [ "${1:-}" = "--long" ]; then
  seconds=1800; shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds="$1"; shift
fi

scripts/setup.sh
scripts/build.sh fuzz >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi

findings=build/fuzz/findings
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for name in "${targets[@]}"; do
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  echo "== fuzz $name: ${seconds}s"
  # -timeout fails an input that takes over 10 s (a hang); -rss_limit_mb
  # bounds the memory of the whole run; one process, so time is bounded.
  if ! "build/fuzz/fuzz/${name}_fuzz" "$work" "fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" \
      >"build/fuzz/$name.log" 2>&1; then
    tail -n 60 "build/fuzz/$name.log"
    echo "fuzz $name: FINDING (see $findings)" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "build/fuzz/$name.log" || true
done
echo "fuzz: no findings"
