#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs a separate
# project against the installed package, as an outside user would.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S tests/package -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" -j "${ORVANE_JOBS:-$(nproc)}" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/consumer/consumer"
# The pkg-config file must describe a build that links too.
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --exists orvaneio
echo "package: 1 passed, 0 failed"
