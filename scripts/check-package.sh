#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs separate
# projects against the installed package, as an outside user would: a small
# consumer (through the CMake package and through pkg-config), every C and
# C++ block of README.md and of docs/*.md (tests/package/readme-snippets.sh)
# and the examples.
# Then checks that the installed orvane runs and that CPack makes a Debian
# package holding the same files.
# A cross build (build/windows) makes its ZIP with CPack, and builds the
# consumer against the unpacked archive with a toolchain that knows nothing
# else, then runs it and the archive's orvane through the build's emulator
# (Wine, which must be started).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
jobs="${ORVANE_JOBS:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
toolchain="$(cache_value CMAKE_TOOLCHAIN_FILE)"
if [ -n "$toolchain" ]; then
  # The ZIP a Windows developer gets, unpacked, used with CMAKE_PREFIX_PATH
  # alone: a toolchain with the compiler only, and Boost's headers (which the
  # public headers include) in a prefix of their own.
  (cd "$build" && cpack -G ZIP -B "$work/zip" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
  archive="$(ls "$work"/zip/*.zip)"
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && cmake -E tar xf "$archive")
  root="$(ls -d "$work"/unpacked/*/)"
  for file in bin/OrvaneIO.dll bin/OrvaneIO.dll.debug bin/libglog.dll bin/orvane.exe lib/libOrvaneIO.dll.a \
              lib/libglog.dll.a include/OrvaneIO/OrvaneIO.h include/glog/logging.h \
              lib/cmake/OrvaneIO/OrvaneIOConfig.cmake lib/cmake/glog/glog-config.cmake; do
    [ -f "$root/$file" ] || { echo "package: $(basename "$archive") lacks $file"; exit 1; }
  done
  objdump="$(cache_value CMAKE_OBJDUMP)"
  sections="$("$objdump" -h "$root/bin/OrvaneIO.dll")"
  if grep -q '\.debug_info' <<<"$sections" || ! grep -q '\.gnu_debuglink' <<<"$sections"; then
    echo "package: the installed OrvaneIO.dll is not stripped with a link to OrvaneIO.dll.debug"; exit 1
  fi
  mkdir -p "$work/boost/include"
  ln -s /usr/include/boost "$work/boost/include/boost"
  # The toolchain looks in no folder of this machine: name make.
  cmake -S tests/package -B "$work/consumer" -G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM="$(command -v make)" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/package/mingw-w64-consumer.cmake" \
    -DCMAKE_PREFIX_PATH="$root;$work/boost" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
  cmake --build "$work/consumer" -j "$jobs" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
  cp "$root/bin/"*.dll "$work/consumer/"
  wine="$(cache_value ORVANE_WINE)"
  # Wine's console ends the programs' lines with CR LF.
  "$wine" "$work/consumer/consumer.exe" </dev/null | tr -d '\r'
  "$wine" "$root/bin/orvane.exe" name </dev/null >/dev/null
  # The C example with the toolchain's C compiler alone, against the
  # archive's import library.
  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -static -I"$root/include" \
    examples/c_streams.c "$root/lib/libOrvaneIO.dll.a" -o "$work/consumer/c_streams.exe"
  "$wine" "$work/consumer/c_streams.exe" </dev/null >/dev/null
  echo "package: 4 passed, 0 failed (the contents of $(basename "$archive"), a consumer built from it, its orvane, the C example)"
  exit 0
fi

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}"

cmake -S tests/package -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
"$work/consumer/consumer"
# The pkg-config file, found where the prefix put it, describes a build that
# compiles, links and runs: the consumer as one file, then every C and C++
# block of the README and of the documents in docs/.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs orvaneio)"
"${CXX:-g++}" -std=c++17 -o "$work/consumer-pc" tests/package/consumer.cpp "${pc_flags[@]}"
"$work/consumer-pc" >/dev/null
tests/package/readme-snippets.sh "$work/snippets" README.md docs/*.md

cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" -j "$jobs" >/dev/null
for example in streams_tour bit_reader_file std_handles_child channel_processes own_streams_channel; do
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
# The package's pkg-config file points into the tree it was unpacked to.
dpkg-deb -x "$deb" "$work/unpacked"
[ "$(PKG_CONFIG_PATH="$work/unpacked/usr/lib/pkgconfig" pkg-config --variable=includedir orvaneio)" -ef \
  "$work/unpacked/usr/include" ] || { echo "package: the .deb's orvaneio.pc misses /usr/include"; exit 1; }
echo "package: 7 passed, 0 failed (consumer by CMake and by pkg-config, README and docs/ blocks, examples, the C example, installed orvane, $(basename "$deb"))"
