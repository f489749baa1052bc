#!/usr/bin/env bash
# Sets up, builds, and runs the library's demonstration: `orvane demo`, two
# processes exchanging messages over a pair of pipes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "demo: building the release preset (a few minutes the first time)"
scripts/build.sh release >/dev/null
exec build/release/tools/orvane/orvane demo "$@"
