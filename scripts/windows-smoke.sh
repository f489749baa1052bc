#!/usr/bin/env bash
# Smoke test of the Windows tool chain: set up the mingw prefix, cross-build
# tests/windows-smoke with the toolchain file and run it with ctest under Wine.
# Exits non-zero on any failure.
#
# Environment:
#   ORVANE_MINGW_PREFIX  dependency prefix (default <repo>/.deps/mingw)
#   ORVANE_SMOKE_BUILD   build folder (default <repo>/build/windows-smoke)
#   ORVANE_JOBS          parallel jobs (default: nproc)
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${ORVANE_SMOKE_BUILD:-$REPO/build/windows-smoke}
JOBS=${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

"$REPO/scripts/setup-windows.sh"
export ORVANE_MINGW_PREFIX=${ORVANE_MINGW_PREFIX:-$REPO/.deps/mingw}

. "$REPO/scripts/wine-env.sh"
trap orvane_wine_stop EXIT
# Before the build: gtest_discover_tests runs the .exe at build time.
orvane_wine_start "$BUILD"

if command -v ninja >/dev/null; then GEN=(-G Ninja); else GEN=(-G "Unix Makefiles"); fi
cmake -S "$REPO/tests/windows-smoke" -B "$BUILD" "${GEN[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DORVANE_MINGW_PREFIX="$ORVANE_MINGW_PREFIX" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$BUILD/configure.log" 2>&1 \
  || { cat "$BUILD/configure.log" >&2; exit 1; }
cmake --build "$BUILD" --parallel "$JOBS"
ctest --test-dir "$BUILD" --no-tests=error --output-on-failure --timeout 120 -j "$JOBS" </dev/null
