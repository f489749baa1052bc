#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs separate
# projects against the installed package, as an outside user would: a small
# consumer (through the CMake package and through pkg-config), every C and
# C++ block of README.md and of docs/*.md (tests/package/readme-snippets.sh)
# and the examples.
# Then checks that the installed orvane and Python module work, and the
# Debian packages CPack makes (tests/package/check-debs.sh).
# A cross build (build/windows) makes its ZIP with CPack and checks what it
# holds (stripped DLLs, no folder of the build machine, the licences), builds
# the consumer, the C example and the log calls' test against the unpacked
# archive with a toolchain that knows nothing else, then runs them and the
# archive's orvane through the build's emulator (Wine, which must be
# started), and checks that a second script's orvane_wine_stop leaves that
# Wine server running.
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
              lib/libglog.dll.a include/OrvaneIO/OrvaneIO.h include/OrvaneIO/base/Basalt/Basalt.h \
              include/glog/logging.h lib/cmake/OrvaneIO/OrvaneIOConfig.cmake lib/cmake/glog/glog-config.cmake \
              LICENSE README.md docs/cpp.md docs/windows.md licenses/glog.txt licenses/nlohmann-json.txt \
              share/OrvaneIO/python/orvaneio.py share/OrvaneIO/csharp/OrvaneIO.cs; do
    [ -f "$root/$file" ] || { echo "package: $(basename "$archive") lacks $file"; exit 1; }
  done
  objdump="$(cache_value CMAKE_OBJDUMP)"
  sections="$("$objdump" -h "$root/bin/OrvaneIO.dll")"
  if grep -q '\.debug_info' <<<"$sections" || ! grep -q '\.gnu_debuglink' <<<"$sections"; then
    echo "package: the installed OrvaneIO.dll is not stripped with a link to OrvaneIO.dll.debug"; exit 1
  fi
  ! grep -q '\.debug_' <<<"$("$objdump" -h "$root/bin/libglog.dll")" ||
    { echo "package: the archive's libglog.dll is not stripped"; exit 1; }
  # No folder of this machine in what is shipped: the source tree, the
  # dependency prefix (and what it links to), the system's headers.
  machine="$PWD|$(cache_value ORVANE_MINGW_PREFIX)|$(readlink -f "$(cache_value ORVANE_MINGW_PREFIX)")|/\.deps/|/usr/(include|share|lib)/"
  for file in bin/OrvaneIO.dll bin/libglog.dll bin/orvane.exe; do
    found="$(strings -a "$root/$file" | grep -E "$machine" || true)"
    [ -z "$found" ] || { echo "package: $file names build-machine folders:"; echo "$found"; exit 1; }
  done
  found="$(grep -rlE "$machine" "$root/lib/cmake" || true)"
  [ -z "$found" ] || { echo "package: CMake files name build-machine folders: $found"; exit 1; }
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
  # The log calls from plain mingw C, against the archive's glog DLL.
  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -static -I"$root/include" -Itests/c \
    tests/bindings/c_logging_test.c tests/c/c_test_support.c "$root/lib/libOrvaneIO.dll.a" \
    -o "$work/consumer/c_logging.exe"
  for case in callback_takes_the_line level_drops_lines_below_it swapped_callback_is_idle; do
    "$wine" "$work/consumer/c_logging.exe" "$case" </dev/null >"$work/c_logging.log" 2>&1 ||
      { tr -d '\r' <"$work/c_logging.log"; echo "package: the log calls' case $case failed"; exit 1; }
  done
  # A second script on the same prefix finds the server running: its stop
  # leaves it to the script that started it. (`wineserver -p` starts a
  # server only when none runs.)
  (. scripts/wine-env.sh && orvane_wine_start "$build" && orvane_wine_stop && ! wineserver -p </dev/null >/dev/null 2>&1) ||
    { echo "package: orvane_wine_stop ended a Wine server that another script had started"; exit 1; }
  echo "package: 6 passed, 0 failed (the contents of $(basename "$archive"), a consumer built from it, its orvane," \
    "the C example, the log calls from C, a shared Wine server)"
  exit 0
fi

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$prefix/$(cache_value CMAKE_INSTALL_LIBDIR)"
# Nothing below sets LD_LIBRARY_PATH for a program CMake built: the CMake
# package gives the library's place to the linker and the run path.
cmake -S tests/package -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
env -u LD_LIBRARY_PATH "$work/consumer/consumer"
# The pkg-config file, found where the prefix put it, describes a build that
# compiles, links and runs, in plain paths: the consumer as one file, with
# the run path a consumer of a prefix pkg-config does not search adds
# itself, then every C and C++ block of the README and of the documents in
# docs/.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pc_output="$(pkg-config --cflags --libs orvaneio)"
[[ "$pc_output" != *"/../"* && "$pc_output" == *"-I$prefix/include/OrvaneIO/base"* ]] ||
  { echo "package: orvaneio.pc gives unclean or wrong flags: $pc_output"; exit 1; }
read -r -a pc_flags <<<"$pc_output"
"${CXX:-g++}" -std=c++17 -o "$work/consumer-pc" tests/package/consumer.cpp "${pc_flags[@]}" \
  -Wl,-rpath,"$(pkg-config --variable=libdir orvaneio)"
env -u LD_LIBRARY_PATH "$work/consumer-pc" >/dev/null
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" tests/package/readme-snippets.sh "$work/snippets" README.md docs/*.md

cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" -j "$jobs" >/dev/null
for example in streams_tour bit_reader_file std_handles_child channel_processes own_streams_channel event_loop; do
  env -u LD_LIBRARY_PATH timeout 60 "$work/examples/$example" >"$work/example.log" 2>&1 ||
    { cat "$work/example.log"; echo "package: example $example failed"; exit 1; }
done

# The C interface needs no C++ compiler: the C example builds with cc alone.
cc -std=c11 -Wall -Wextra -Werror -I"$prefix/include" examples/c_streams.c -L"$libdir" -lOrvaneIO \
  -Wl,-rpath,"$libdir" -o "$work/c_streams"
env -u LD_LIBRARY_PATH "$work/c_streams" >/dev/null || { echo "package: the C example failed"; exit 1; }

# The tool finds the library through its run path, $ORIGIN/../LIBDIR.
env -u LD_LIBRARY_PATH "$prefix/bin/orvane" name >/dev/null
# The Python module, from the prefix's dist-packages, loads the library of
# its own prefix.
env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import orvaneio, sys; sys.exit(orvaneio.version() != sys.argv[1])' "$(cache_value CMAKE_PROJECT_VERSION)" ||
  { echo "package: the installed Python module failed"; exit 1; }

tests/package/check-debs.sh "$build" "$work/deb"
echo "package: 9 passed, 0 failed (consumer by CMake and by pkg-config, README and docs/ blocks, examples, the C example," \
  "installed orvane, the Python module, the Debian packages, installed and removed)"
