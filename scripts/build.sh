#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json: debug (default),
# release, asan (address and undefined-behaviour sanitizers), tsan (thread
# sanitizer), windows (the mingw-w64 cross build; scripts/test-windows.sh runs
# its tests under Wine) or fuzz (the libFuzzer targets, clang).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
jobs="${ORVANE_JOBS:-$(nproc)}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
