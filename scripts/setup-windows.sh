#!/usr/bin/env bash
# Set up the Windows cross-build tool chain on Debian 12:
#   - apt packages: mingw-w64 (posix thread model), Wine, and what is needed to
#     fetch Debian source packages;
#   - a deb-src entry in the system's apt sources, when there is none and a
#     source package is to be fetched: /etc/apt/sources.list.d/orvane-deb-src.sources,
#     derived from debian.sources (Types: deb-src), followed by apt-get update;
#     it stays after the run (delete the file to undo it);
#   - a prefix (default <repo>/.deps/mingw, override with ORVANE_MINGW_PREFIX)
#     holding mingw builds of Boost.Thread + Boost.Chrono, glog (a DLL: one
#     logger per process, shared by OrvaneIO.dll and the programs), GoogleTest /
#     GoogleMock and (optionally) Google Benchmark, plus a BoostConfig.cmake
#     so that find_package(Boost COMPONENTS thread) works for the cross build.
#
# Idempotent: when everything is present it does nothing and prints nothing.
# Progress goes to stderr; build logs go to <prefix>/.work/logs and are shown
# only when a step fails.
#
# Environment:
#   ORVANE_MINGW_PREFIX      prefix to install into (default <repo>/.deps/mingw)
#   ORVANE_MINGW_BENCHMARK   1 (default) builds Google Benchmark, 0 skips it
#   ORVANE_JOBS              parallel build jobs (default: nproc)
set -euo pipefail

case "${1:-}" in
  -h|--help)
    # The comment above, without its leading "# ".
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--help]" >&2; exit 2 ;;
esac

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PREFIX=${ORVANE_MINGW_PREFIX:-$REPO/.deps/mingw}
mkdir -p "$PREFIX"
PREFIX=$(cd "$PREFIX" && pwd)
export ORVANE_MINGW_PREFIX=$PREFIX
TOOLCHAIN=$REPO/cmake/toolchains/mingw-w64-x86_64.cmake
WORK=$PREFIX/.work          # dot name: never matched by find_package's <prefix>/<name>*/ search
STAMPS=$PREFIX/.stamps
LOGS=$WORK/logs
JOBS=${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
WANT_BENCHMARK=${ORVANE_MINGW_BENCHMARK:-1}

TRIPLET=x86_64-w64-mingw32
CXX=$TRIPLET-g++-posix
AR=$TRIPLET-gcc-ar-posix

export DEBIAN_FRONTEND=noninteractive
export LC_ALL=C

say() { echo "setup-windows: $*" >&2; }
die() { say "error: $*"; exit 1; }

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || die "not root and no sudo"
  SUDO="sudo -n"
fi

# run LOGNAME CMD...: run quietly, show the log's tail on failure.
run() {
  local name=$1; shift
  mkdir -p "$LOGS"
  if ! "$@" >"$LOGS/$name.log" 2>&1 </dev/null; then
    say "step '$name' failed: $*"
    tail -n 60 "$LOGS/$name.log" >&2
    say "full log: $LOGS/$name.log"
    exit 1
  fi
}

# Each built component writes a stamp holding its recipe key; a change of the
# key (new version, new flags) rebuilds it.
stamp_ok() { [ -f "$STAMPS/$1" ] && [ "$(cat "$STAMPS/$1")" = "$2" ]; }
stamp_set() { mkdir -p "$STAMPS"; printf '%s\n' "$2" >"$STAMPS/$1"; }

pkg_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# ---------------------------------------------------------------------------
# What is to be done?
# ---------------------------------------------------------------------------
# The CMake-built parts also depend on the toolchain file.
TC_HASH=$(md5sum <"$TOOLCHAIN" | cut -c1-12)
GLOG_KEY="glog-0.6.0 dll nogflags nounwind prefixmap r3 tc-$TC_HASH"
BOOST_KEY="boost-1.74.0 thread+chrono static win32 prefixmap r2"
BENCH_KEY="benchmark-1.7.1 static r2 tc-$TC_HASH"
CONFIG_KEY="boost-config $(cat "$REPO/cmake/mingw/BoostConfig.cmake" "$REPO/cmake/mingw/BoostConfigVersion.cmake" | md5sum | cut -c1-16)"

need_glog=0; need_gtest=0; need_boost=0; need_bench=0; need_config=0
stamp_ok glog "$GLOG_KEY" || need_glog=1
stamp_ok boost "$BOOST_KEY" || need_boost=1
stamp_ok boost-config "$CONFIG_KEY" || need_config=1
if [ "$WANT_BENCHMARK" = 1 ]; then
  stamp_ok benchmark "$BENCH_KEY" || stamp_ok benchmark "skipped: $BENCH_KEY" || need_bench=1
fi
# googletest's version is only known once the package is installed: check below.

# Packages for the tool chain itself, and build-machine packages the builds use.
# nlohmann-json is header-only: the build machine's headers serve the target.
PKGS=(g++-mingw-w64-x86-64-posix wine wine64 cmake make libboost-dev googletest nlohmann-json3-dev)
# Source packages are only fetched when something is to be built from them.
if [ $need_glog = 1 ] || [ $need_boost = 1 ] || [ $need_bench = 1 ]; then
  PKGS+=(dpkg-dev xz-utils)
fi
MISSING=()
for p in "${PKGS[@]}"; do pkg_installed "$p" || MISSING+=("$p"); done

# ---------------------------------------------------------------------------
# apt: deb-src entry, update, install only what is missing
# ---------------------------------------------------------------------------
APT_UPDATED=0
apt_update() {
  [ $APT_UPDATED = 1 ] && return 0
  say "apt-get update"
  run apt-update $SUDO apt-get update -q
  APT_UPDATED=1
}

have_deb_src() {
  grep -qsE '^[[:space:]]*Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources && return 0
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  return 1
}

ensure_deb_src() {
  have_deb_src && return 0
  local src=/etc/apt/sources.list.d/debian.sources
  local dst=/etc/apt/sources.list.d/orvane-deb-src.sources
  [ -f "$src" ] || die "no $src to derive a deb-src entry from; add a deb-src entry by hand"
  say "adding deb-src entry $dst"
  sed -E 's/^([[:space:]]*Types:[[:space:]]*)deb[[:space:]]*$/\1deb-src/' "$src" \
    | $SUDO tee "$dst" >/dev/null
  APT_UPDATED=0
}

# apt_source PKG: fetch a Debian source package into $WORK/dl/PKG (cached).
# --download-only: we unpack ourselves (only the parts needed, and no
# dpkg-source run as root over a 100 MB tree).
apt_source() {
  local pkg=$1 dir=$WORK/dl/$1
  if [ -f "$dir/.done" ]; then return 0; fi
  ensure_deb_src
  apt_update
  rm -rf "$dir"; mkdir -p "$dir"
  say "fetching Debian source package $pkg"
  # As root apt warns that the download is unsandboxed; harmless.
  (cd "$dir" && run "apt-source-$pkg" apt-get source --download-only -q "$pkg")
  touch "$dir/.done"
}

# Source packages still to download: add the deb-src entry before the one
# apt-get update.
need_src=0
for pair in "$need_boost:boost1.74" "$need_glog:google-glog" "$need_bench:benchmark"; do
  if [ "${pair%%:*}" = 1 ] && [ ! -f "$WORK/dl/${pair#*:}/.done" ]; then need_src=1; fi
done
[ $need_src = 1 ] && ensure_deb_src
if [ ${#MISSING[@]} -gt 0 ] || [ $need_src = 1 ]; then apt_update; fi

if [ ${#MISSING[@]} -gt 0 ]; then
  say "installing: ${MISSING[*]}"
  run apt-install $SUDO apt-get install -y -q --no-install-recommends "${MISSING[@]}"
fi

command -v "$CXX" >/dev/null || die "$CXX not found after install"

GTEST_KEY="googletest-$(dpkg-query -W -f='${Version}' googletest) r1 tc-$TC_HASH"
stamp_ok gtest "$GTEST_KEY" || need_gtest=1

if [ $need_glog = 0 ] && [ $need_gtest = 0 ] && [ $need_boost = 0 ] \
   && [ $need_bench = 0 ] && [ $need_config = 0 ]; then
  exit 0
fi

if command -v ninja >/dev/null; then GEN=(-G Ninja); else GEN=(-G "Unix Makefiles"); fi

# cmake_build NAME SRC [cmake args...]: configure, build and install into the prefix.
cmake_build() {
  local name=$1 src=$2; shift 2
  local bld=$WORK/build/$name
  rm -rf "$bld"
  run "$name-configure" cmake -S "$src" -B "$bld" "${GEN[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DORVANE_MINGW_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  run "$name-build" cmake --build "$bld" --parallel "$JOBS"
  run "$name-install" cmake --install "$bld"
}

# Boost headers for the cross compiler: a folder holding only a `boost` link.
mkdir -p "$PREFIX/boost-include"
if [ "$(readlink "$PREFIX/boost-include/boost" 2>/dev/null)" != /usr/include/boost ]; then
  ln -sfn /usr/include/boost "$PREFIX/boost-include/boost"
fi

# ---------------------------------------------------------------------------
# Boost.Thread + Boost.Chrono (static, win32 threads) from boost1.74's source
# ---------------------------------------------------------------------------
build_boost() {
  local dl=$WORK/dl/boost1.74 orig src=$WORK/src/boost
  orig=$(ls "$dl"/boost1.74_*.orig.tar.* 2>/dev/null | head -n1)
  [ -n "$orig" ] || die "no boost1.74 orig tarball in $dl"
  say "building Boost.Thread + Boost.Chrono"
  rm -rf "$src"; mkdir -p "$src"
  # Only libs/thread/src and libs/chrono/src are needed (headers: /usr/include/boost).
  run boost-unpack tar -xf "$orig" -C "$src" --strip-components=1 --wildcards \
    '*/libs/thread/src/*' '*/libs/chrono/src/*'
  local obj=$WORK/build/boost
  rm -rf "$obj"; mkdir -p "$obj"
  # No folder of this machine in the objects (__FILE__ of Boost's headers
  # reaches OrvaneIO.dll): the headers by their include path.
  local flags=(-O2 -std=gnu++17 -DNDEBUG -isystem "$PREFIX/boost-include"
               -ffile-prefix-map=/usr/include/= -ffile-prefix-map="$PREFIX/boost-include/="
               -ffile-prefix-map="$src/=boost/"
               -DBOOST_THREAD_BUILD_LIB -DBOOST_THREAD_WIN32 -DBOOST_THREAD_USES_CHRONO
               -DBOOST_CHRONO_STATIC_LINK -DBOOST_ALL_NO_LIB)
  local thread_srcs=(win32/thread.cpp win32/tss_dll.cpp win32/tss_pe.cpp
                     win32/thread_primitives.cpp future.cpp)
  local chrono_srcs=(chrono.cpp thread_clock.cpp process_cpu_clocks.cpp)
  local jobs=() s o
  for s in "${thread_srcs[@]}"; do
    o=$obj/thread_${s//\//_}.o
    "$CXX" "${flags[@]}" -c "$src/libs/thread/src/$s" -o "$o" >"$obj/${o##*/}.log" 2>&1 & jobs+=($!)
  done
  for s in "${chrono_srcs[@]}"; do
    o=$obj/chrono_${s//\//_}.o
    "$CXX" "${flags[@]}" -c "$src/libs/chrono/src/$s" -o "$o" >"$obj/${o##*/}.log" 2>&1 & jobs+=($!)
  done
  local fail=0 j
  for j in "${jobs[@]}"; do wait "$j" || fail=1; done
  if [ $fail = 1 ]; then
    cat "$obj"/*.log >&2
    die "Boost.Thread/Chrono compilation failed"
  fi
  mkdir -p "$PREFIX/lib"
  rm -f "$PREFIX/lib/libboost_thread.a" "$PREFIX/lib/libboost_chrono.a"
  run boost-ar-thread "$AR" rcs "$PREFIX/lib/libboost_thread.a" "$obj"/thread_*.o
  run boost-ar-chrono "$AR" rcs "$PREFIX/lib/libboost_chrono.a" "$obj"/chrono_*.o
  rm -rf "$src"
  stamp_set boost "$BOOST_KEY"
}

# BoostConfig.cmake for the cross build (cmake/mingw/): Boost's own CMake
# config is not available for mingw. It defines Boost::headers (+ Boost::boost),
# Boost::thread, Boost::chrono, and header-only Boost::system /
# Boost::date_time / Boost::atomic, the names Boost's own config gives on Linux.
write_boost_config() {
  local dir=$PREFIX/lib/cmake/Boost-1.74.0
  mkdir -p "$dir"
  cp "$REPO/cmake/mingw/BoostConfig.cmake" "$REPO/cmake/mingw/BoostConfigVersion.cmake" "$dir/"
  stamp_set boost-config "$CONFIG_KEY"
}

# ---------------------------------------------------------------------------
# glog 0.6.0 from google-glog's source
# ---------------------------------------------------------------------------
# unpack_debian_source PKG: dpkg-source -x into $WORK/src/PKG (applies the
# Debian patches). --no-check: apt already verified the files against the
# signed Release; dpkg-source would only warn about a missing keyring.
unpack_debian_source() {
  local pkg=$1 dl=$WORK/dl/$1 dst=$WORK/src/$1 dsc
  dsc=$(ls "$dl"/*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || die "no .dsc for $pkg in $dl"
  rm -rf "$dst"; mkdir -p "$WORK/src"
  run "$pkg-unpack" dpkg-source --no-check --no-copy -x "$dsc" "$dst"
}

# A DLL, not a static library: a static glog linked into OrvaneIO.dll and
# again into each program gives two loggers, and the program's
# InitGoogleLogging, flags and sinks never reach the library's lines. Its C++
# runtime is linked in statically like everything else (the toolchain's
# -static), so the prefix needs no libstdc++/libgcc DLLs.
build_glog() {
  say "building glog"
  # An older prefix may hold a static glog: remove it, so that nothing links
  # libglog.a and the installed CMake files describe only the DLL.
  rm -rf "$PREFIX/lib/libglog.a" "$PREFIX/lib/libglog.dll.a" "$PREFIX/bin/libglog.dll" \
         "$PREFIX/lib/cmake/glog" "$PREFIX/include/glog"
  unpack_debian_source google-glog
  # The source's place is mapped away: glog's __FILE__ strings stay in the
  # DLL, and they would name this machine's folders.
  cmake_build glog "$WORK/src/google-glog" \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$WORK/src/google-glog/=glog/" \
    -DBUILD_SHARED_LIBS=ON \
    -DWITH_GFLAGS=OFF -DWITH_UNWIND=OFF -DBUILD_TESTING=OFF -DWITH_GTEST=OFF \
    -DWITH_PKGCONFIG=OFF
  [ -f "$PREFIX/bin/libglog.dll" ] && [ -f "$PREFIX/lib/libglog.dll.a" ] \
    || die "glog built no libglog.dll + libglog.dll.a"
  # Its licence, which the Windows archive ships beside the DLL.
  install -D -m 644 "$WORK/src/google-glog/COPYING" "$PREFIX/share/doc/glog/COPYING"
  rm -rf "$WORK/src/google-glog" "$WORK/build/glog"
  stamp_set glog "$GLOG_KEY"
}

# ---------------------------------------------------------------------------
# GoogleTest + GoogleMock from /usr/src/googletest
# ---------------------------------------------------------------------------
build_gtest() {
  say "building GoogleTest"
  cmake_build gtest /usr/src/googletest \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
  rm -rf "$WORK/build/gtest"
  stamp_set gtest "$GTEST_KEY"
}

# ---------------------------------------------------------------------------
# Google Benchmark (optional) from benchmark's source
# ---------------------------------------------------------------------------
build_benchmark() {
  say "building Google Benchmark"
  unpack_debian_source benchmark
  if cmake_build_soft benchmark "$WORK/src/benchmark" \
       -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
       -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF \
       -DBENCHMARK_INSTALL_DOCS=OFF -DBENCHMARK_USE_BUNDLED_GTEST=OFF \
       -DGIT_VERSION=1.7.1; then
    stamp_set benchmark "$BENCH_KEY"
  else
    say "warning: Google Benchmark did not build for mingw; skipped (logs in $LOGS)"
    stamp_set benchmark "skipped: $BENCH_KEY"
  fi
  rm -rf "$WORK/src/benchmark" "$WORK/build/benchmark"
}

# Like cmake_build, but returns non-zero instead of exiting.
cmake_build_soft() {
  ( cmake_build "$@" ) 2>"$LOGS/$1-soft.log"
}

# Build in order: glog and GoogleTest use the toolchain file, whose prefix
# must exist; Boost has no dependencies.
# Downloads one after the other (apt), then the builds side by side: they are
# independent and each installs its own files into the prefix.
[ $need_boost = 1 ] && apt_source boost1.74
[ $need_glog = 1 ] && apt_source google-glog
[ $need_bench = 1 ] && apt_source benchmark
[ $need_config = 1 ] && write_boost_config

PIDS=(); NAMES=()
spawn() { "$@" & PIDS+=($!); NAMES+=("$1"); }
[ $need_boost = 1 ] && spawn build_boost
[ $need_glog = 1 ] && spawn build_glog
[ $need_gtest = 1 ] && spawn build_gtest
[ $need_bench = 1 ] && spawn build_benchmark
failed=()
for i in "${!PIDS[@]}"; do
  wait "${PIDS[$i]}" || failed+=("${NAMES[$i]#build_}")
done
[ ${#failed[@]} -eq 0 ] || die "failed: ${failed[*]}"
say "prefix ready: $PREFIX"
exit 0
