#!/usr/bin/env bash
# Sets up, builds, and runs the library's demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release >/dev/null
exec build/release/examples/streams_tour
