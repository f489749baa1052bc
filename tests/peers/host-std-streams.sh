#!/bin/sh
# The standard streams of a Windows program run by Wine from a Linux shell:
# its standard input and output are then the shell's pipes, files and
# devices, not Windows pipes. Each must carry every byte and end the stream.
#   host-std-streams.sh WINE PIPE_PEER_EXE STD_PROBE_EXE
set -eu
wine=$1
peer=$2
probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { # name expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else printf 'FAILED: %s\n expected: %s\n actual:   %s\n' "$1" "$2" "$3"; fail=1; fi
}
# 10000 bytes of a pattern with no period of 4096.
awk 'BEGIN { for (i = 0; i < 10000; i++) printf "%c", 33 + (i * 7) % 90 }' >"$work/data"

# The counts a standard input ends with; the chunks add up to all the data.
counts() { tr -d '\r' | awk '/^read /{ if ($2 > 4096) big = 1; sum += $2; last = $2 } /^then: /{ t = $0 }
  END { printf "sum %d last %d big %d %s", sum, last, big, t }'; }
expected="sum 10000 last 0 big 0 then: Pipe is invalid"
check "shell pipe in" "$expected" "$(cat "$work/data" | timeout 60 "$wine" "$peer" std-echo-counts | counts)"
check "file in" "$expected" "$(timeout 60 "$wine" "$peer" std-echo-counts <"$work/data" | counts)"
check "/dev/null in" "sum 0 last 0 big 0 then: Pipe is invalid" \
  "$(timeout 60 "$wine" "$peer" std-echo-counts </dev/null | counts)"

# Copied through the library both ways: shell pipes, then files.
cat "$work/data" | timeout 60 "$wine" "$peer" std-copy | cat >"$work/piped"
check "shell pipes copy" "$(cksum <"$work/data")" "$(cksum <"$work/piped")"
timeout 60 "$wine" "$peer" std-copy <"$work/data" >"$work/copied"
check "files copy" "$(cksum <"$work/data")" "$(cksum <"$work/copied")"

# printf, the stream and plain writes into one file, as `> f 2>&1` and
# `>> f` give it: each lands after the one before.
interleaved="$(printf 'printf 1\nstream 1\nprintf 2\nstream 2\nprintf 3\nstream 3\nplain\nlast')"
timeout 60 "$wine" "$probe" interleave >"$work/interleaved" 2>&1
check "file out, interleaved" "$interleaved" "$(cat "$work/interleaved")"
printf 'seed\n' >"$work/appended"
timeout 60 "$wine" "$probe" interleave >>"$work/appended" 2>&1
check "file appended, interleaved" "seed
$interleaved" "$(cat "$work/appended")"
[ $fail -eq 0 ] && echo "host standard streams: all passed"
exit $fail
