#!/usr/bin/env bash
# The C interface from other languages: a Python test through ctypes
# (Debian's python3) and a C# test through P/Invoke (Mono), each exchanging
# messages over a pair of pipes with a C++ program (tests/bindings); then the
# same through the shipped wrappers, bindings/python/orvaneio.py and
# bindings/csharp/OrvaneIO.cs. Uses the build BUILD (default build/debug),
# building what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
jobs="${ORVANE_JOBS:-$(nproc)}"
[ -f "$build/CMakeCache.txt" ] || cmake --preset "$(basename "$build")" >/dev/null
cmake --build "$build" -j "$jobs" --target OrvaneIO binding_peer >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LD_LIBRARY_PATH="$PWD/$build/Core${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
peer="$build/tests/bindings/binding_peer"

/usr/bin/python3 tests/bindings/test_channel.py "$build/Core/libOrvaneIO.so" "$peer" >"$work/python.log" 2>&1 ||
  { cat "$work/python.log"; echo "bindings: the Python test failed"; exit 1; }
mcs -nologo -warnaserror -out:"$work/ChannelTest.exe" tests/bindings/ChannelTest.cs
mono "$work/ChannelTest.exe" "$peer" >"$work/csharp.log" 2>&1 ||
  { cat "$work/csharp.log"; echo "bindings: the C# test failed"; exit 1; }
/usr/bin/python3 tests/bindings/test_wrapper.py bindings/python "$build/Core/libOrvaneIO.so" "$peer" \
  include/OrvaneIO/orvane.h >"$work/python-module.log" 2>&1 ||
  { cat "$work/python-module.log"; echo "bindings: the Python module's test failed"; exit 1; }
mcs -nologo -warnaserror -out:"$work/WrapperTest.exe" tests/bindings/WrapperTest.cs bindings/csharp/OrvaneIO.cs
mono "$work/WrapperTest.exe" "$peer" include/OrvaneIO/orvane.h >"$work/csharp-wrapper.log" 2>&1 ||
  { cat "$work/csharp-wrapper.log"; echo "bindings: the C# wrapper's test failed"; exit 1; }
echo "bindings: 4 passed, 0 failed (Python ctypes, C# P/Invoke, the Python module, the C# wrapper)"
