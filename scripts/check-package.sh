#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs a separate
# project against the installed package, as an outside user would. A cross
# build (build/windows) builds the project with the same toolchain file and
# runs it through the build's emulator (Wine, which must be started), with
# the installed OrvaneIO.dll next to it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
toolchain="$(cache_value CMAKE_TOOLCHAIN_FILE)"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
if [ -n "$toolchain" ]; then
  # The toolchain searches only the target's roots: name the package's folder.
  cmake -S tests/package -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVANE_MINGW_PREFIX="$(cache_value ORVANE_MINGW_PREFIX)" \
    -DOrvaneIO_DIR="$work/prefix/lib/cmake/OrvaneIO" >/dev/null
  cmake --build "$work/consumer" -j "${ORVANE_JOBS:-$(nproc)}" >/dev/null
  cp "$work/prefix/bin/"*.dll "$work/consumer/"
  "$(cache_value ORVANE_WINE)" "$work/consumer/consumer.exe" </dev/null
else
  cmake -S tests/package -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/consumer" -j "${ORVANE_JOBS:-$(nproc)}" >/dev/null
  LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/consumer/consumer"
  # The pkg-config file must describe a build that links too.
  PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --exists orvaneio
fi
echo "package: 1 passed, 0 failed"
