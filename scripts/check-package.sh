#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs separate
# projects against the installed package, as an outside user would: a small
# consumer and the examples. Then checks that the installed orvane runs and
# that CPack makes a Debian package holding the same files.
# A cross build (build/windows) builds only the consumer, with the same
# toolchain file, and runs it through the build's emulator (Wine, which must
# be started), with the installed OrvaneIO.dll next to it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
jobs="${ORVANE_JOBS:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
toolchain="$(cache_value CMAKE_TOOLCHAIN_FILE)"
if [ -n "$toolchain" ]; then
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  # The toolchain searches only the target's roots: name the package's folder.
  cmake -S tests/package -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVANE_MINGW_PREFIX="$(cache_value ORVANE_MINGW_PREFIX)" \
    -DOrvaneIO_DIR="$work/prefix/lib/cmake/OrvaneIO" >/dev/null
  cmake --build "$work/consumer" -j "$jobs" >/dev/null
  cp "$work/prefix/bin/"*.dll "$work/consumer/"
  "$(cache_value ORVANE_WINE)" "$work/consumer/consumer.exe" </dev/null
  # The C example with the toolchain's C compiler alone, against the import
  # library.
  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -static -I"$work/prefix/include" \
    examples/c_streams.c "$work/prefix/lib/libOrvaneIO.dll.a" -o "$work/consumer/c_streams.exe"
  "$(cache_value ORVANE_WINE)" "$work/consumer/c_streams.exe" </dev/null >/dev/null
  echo "package: 2 passed, 0 failed (consumer, C example)"
  exit 0
fi

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}"

cmake -S tests/package -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
"$work/consumer/consumer"
# The pkg-config file must describe a build that links too.
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists orvaneio

cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" -j "$jobs" >/dev/null
for example in streams_tour bit_reader_file std_handles_child channel_processes; do
  timeout 60 "$work/examples/$example" >"$work/example.log" 2>&1 ||
    { cat "$work/example.log"; echo "package: example $example failed"; exit 1; }
done

# The C interface needs no C++ compiler: the C example builds with cc alone.
cc -std=c11 -Wall -Wextra -Werror -I"$prefix/include" examples/c_streams.c -L"$prefix/lib" -lOrvaneIO \
  -o "$work/c_streams"
"$work/c_streams" >/dev/null || { echo "package: the C example failed"; exit 1; }

# The tool finds the library beside it, without LD_LIBRARY_PATH.
env -u LD_LIBRARY_PATH "$prefix/bin/orvane" name >/dev/null

(cd "$build" && cpack -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/deb/*.deb)"
contents="$(dpkg-deb -c "$deb")"
for file in ./usr/bin/orvane ./usr/include/OrvaneIO/OrvaneIO.h ./usr/lib/pkgconfig/orvaneio.pc \
            ./usr/lib/cmake/OrvaneIO/OrvaneIOConfig.cmake; do
  grep -qF " $file" <<<"$contents" || { echo "package: $(basename "$deb") lacks $file"; exit 1; }
done
grep -qE ' \./usr/lib/libOrvaneIO\.so' <<<"$contents" || { echo "package: no libOrvaneIO.so"; exit 1; }
echo "package: 4 passed, 0 failed (consumer, examples, installed orvane, $(basename "$deb"))"
