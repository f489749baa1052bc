#!/usr/bin/env bash
# Checks every C and C++ file of the tree against .clang-format (Debian's
# clang-format 14, which scripts/setup.sh installs). With --fix, formats them
# in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if "$format" --dry-run -Werror "${files[@]}" 2>"$log"; then
  echo "format: ${#files[@]} files as .clang-format says"
else
  grep -E '^[^ ].*: error:' "$log" | cut -d: -f1 | sort -u | sed 's/^/format: not formatted: /'
  echo "format: run scripts/check-format.sh --fix"
  exit 1
fi
