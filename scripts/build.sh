#!/usr/bin/env bash
# Configures and builds one preset: debug (default), release, asan or tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
jobs="${ORVANE_JOBS:-$(nproc)}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
