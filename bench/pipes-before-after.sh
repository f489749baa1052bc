#!/usr/bin/env bash
# Two builds of pipe_bench in one run, case by case in turn (so both meet the
# same phases of a busy machine): for the named pipe and the standard streams,
# the rate against pipe(2) of the same build and round, and the user time
# (both processes, by perf stat) the library adds per 4096-byte chunk over
# pipe(2)'s. Prints each round's rows, then the medians with their ranges.
#
#   bench/pipes-before-after.sh BEFORE/bench/pipe_bench AFTER/bench/pipe_bench
#
# Environment: ROUNDS (default 5), ORVANE_BENCH_PIPE_MIB (default 1024),
# CPUS (the taskset list, default 2-5).
set -euo pipefail
before="$1"
after="$2"
rounds="${ROUNDS:-5}"
export ORVANE_BENCH_PIPE_MIB="${ORVANE_BENCH_PIPE_MIB:-1024}"
cases="BM_PosixPipeTransfer BM_PipeTransfer BM_StdOutputTransfer BM_StdOutputIgnoringSigpipeTransfer BM_StdInputTransfer"
rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
for round in $(seq "$rounds"); do
  for case in $cases; do
    for build in before after; do
      program="$before"
      [ "$build" = after ] && program="$after"
      out="$(perf stat -e task-clock taskset -c "${CPUS:-2-5}" "$program" --benchmark_filter="^$case/" \
        --benchmark_repetitions=1 --benchmark_format=csv 2>&1)"
      rate="$(grep "^\"$case/" <<<"$out" | cut -d, -f6)"
      user="$(awk '/seconds user/ {print $1}' <<<"$out")"
      echo "$round $build $case $rate $user" | tee -a "$rows"
    done
  done
done
# Each case moves ORVANE_BENCH_PIPE_MIB MiB three times.
python3 - "$rows" "$((ORVANE_BENCH_PIPE_MIB * 256 * 3))" <<'EOF'
import collections, statistics, sys
chunks = int(sys.argv[2])
runs = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    round_, build, case, rate, user = line.split()
    runs[(round_, build)][case] = (float(rate), float(user))
def spread(values, form):
    return f"{form.format(statistics.median(values))} ({form.format(min(values))}-{form.format(max(values))})"
print("case | build | to pipe(2) | user ns/chunk added")
for case in ["BM_PipeTransfer", "BM_StdOutputTransfer", "BM_StdOutputIgnoringSigpipeTransfer", "BM_StdInputTransfer"]:
    for build in ("before", "after"):
        own = [v for (r, b), v in runs.items() if b == build]
        ratios = [v[case][0] / v["BM_PosixPipeTransfer"][0] for v in own]
        added = [(v[case][1] - v["BM_PosixPipeTransfer"][1]) * 1e9 / chunks for v in own]
        print(f"{case} | {build} | {spread(ratios, '{:.2f}')} | {spread(added, '{:.0f}')}")
reference = [v["BM_PosixPipeTransfer"][1] * 1e9 / chunks for v in runs.values()]
print(f"pipe(2) itself: {statistics.median(reference):.0f} ns of user time per chunk, both processes")
EOF
