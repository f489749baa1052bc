#!/usr/bin/env bash
# The Debian packages of a Linux build, checked as a distribution would:
#   tests/package/check-debs.sh BUILD WORKDIR
# CPack makes them into WORKDIR. Then, for each package: the files it holds
# (each file in one package only), Installed-Size as dpkg counts it, the
# binaries stripped, free of the source tree's path, with their debug
# information in the -dbgsym package,
# the run-time package's dependencies, the pkg-config file's plain paths;
# lintian over all of them: errors and warnings fail, and the informational
# tags left are printed; docs/installing.md's "Debian packages" says why each stays. Then the four packages are
# installed with dpkg and used as a user of the system would, with no path
# set anywhere (orvane, python3's module, a consumer through pkg-config and
# through CMake), and removed again, leaving no file behind.
# Installing needs root (or sudo), and none of the packages installed
# before: the script refuses to replace a copy it did not install.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:?usage: check-debs.sh BUILD WORKDIR}"
work="${2:?usage: check-debs.sh BUILD WORKDIR}"
jobs="${ORVANE_JOBS:-$(nproc)}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
fail() { echo "package: $*" >&2; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

(cd "$build" && cpack -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
version="$(cache_value CMAKE_PROJECT_VERSION)"
major="${version%%.*}"
libdir="usr/$(cache_value CMAKE_INSTALL_LIBDIR)"
arch="$(dpkg --print-architecture)"
runtime="liborvaneio$major"
packages=("$runtime" liborvaneio-dev orvaneio-tools python3-orvaneio)
deb_of() {
  local file
  case "$1" in python3-*) file="$work/$1_${version}_all.deb" ;; *) file="$work/$1_${version}_$arch.deb" ;; esac
  [ -f "$file" ] || fail "CPack made no $(basename "$file")"
  echo "$file"
}

# What each package must hold, and what must not be in it.
declare -A holds=(
  [$runtime]="./$libdir/libOrvaneIO.so.$major ./$libdir/libOrvaneIO.so.$version"
  [liborvaneio-dev]="./usr/include/OrvaneIO/OrvaneIO.h ./usr/include/OrvaneIO/orvane.h
    ./usr/include/OrvaneIO/base/Basalt/Basalt.h ./$libdir/libOrvaneIO.so ./$libdir/pkgconfig/orvaneio.pc
    ./$libdir/cmake/OrvaneIO/OrvaneIOConfig.cmake ./usr/share/OrvaneIO/csharp/OrvaneIO.cs"
  [orvaneio-tools]="./usr/bin/orvane ./usr/share/man/man1/orvane.1.gz"
  [python3-orvaneio]="./usr/lib/python3/dist-packages/orvaneio.py"
)
all_files=()
for package in "${packages[@]}"; do
  deb="$(deb_of "$package")"
  listing="$(dpkg-deb -c "$deb")"
  names="$(awk '{print $6}' <<<"$listing")"
  for file in ${holds[$package]} "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.gz"; do
    grep -qxF "$file" <<<"$names" || fail "$package lacks $file"
  done
  mapfile -t -O "${#all_files[@]}" all_files < <(awk '$1 !~ /^d/ {print $6}' <<<"$listing")
  # dpkg-gencontrol's count: a regular file its size in KiB rounded up, a
  # link or a folder 1 (a link's target name is far below 1 KiB).
  counted="$(awk '$6 != "./" { kib += ($1 ~ /^-/) ? int(($3 + 1023) / 1024) : 1 } END { print kib }' <<<"$listing")"
  declared="$(dpkg-deb -f "$deb" Installed-Size)"
  [ "$counted" = "$declared" ] || fail "$package declares Installed-Size $declared, its files take $counted KiB"
done
duplicates="$(printf '%s\n' "${all_files[@]}" | sort | uniq -d)"
[ -z "$duplicates" ] || fail "files in more than one package: $duplicates"
depends="$(dpkg-deb -f "$(deb_of "$runtime")" Depends)"
[[ "$depends" != *-dev* ]] || fail "$runtime depends on development packages: $depends"
[[ "$(dpkg-deb -f "$(deb_of orvaneio-tools)" Depends)" == *"$runtime (= $version)"* ]] ||
  fail "orvaneio-tools does not depend on $runtime (= $version)"

# Stripped binaries; the debug information in the -dbgsym package, under
# the build ID the binary names.
for pair in "$runtime:$libdir/libOrvaneIO.so.$version" "orvaneio-tools:usr/bin/orvane"; do
  package="${pair%%:*}" file="${pair#*:}"
  rm -rf "$work/x" && dpkg-deb -x "$(deb_of "$package")" "$work/x"
  [[ "$(file -b "$work/x/$file")" == *", stripped"* ]] || fail "$package: /$file is not stripped"
  ! grep -qF "$PWD" <<<"$(strings -a "$work/x/$file")" || fail "$package: /$file names the source tree's folder"
  id="$(readelf -n "$work/x/$file" | sed -n 's/^ *Build ID: //p')"
  [ -n "$id" ] || fail "$package: /$file has no build ID"
  ddeb="$work/$package-dbgsym_${version}_$arch.ddeb"
  grep -qF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$(dpkg-deb -c "$ddeb")" ||
    fail "$(basename "$ddeb") lacks the debug information of /$file"
done
rm -rf "$work/x" && dpkg-deb -x "$(deb_of liborvaneio-dev)" "$work/x"
grep -qx 'prefix=/usr' "$work/x/$libdir/pkgconfig/orvaneio.pc" || fail "the packaged orvaneio.pc's prefix is not /usr"

lintian --display-info --fail-on error,warning "$work"/*.deb "$work"/*.ddeb >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors or warnings (above)"; }
grep -E '^[A-Z]: ' "$work/lintian.log" | sed 's/^/lintian: /' || true

# Installed on this machine, and removed again.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx 'not-installed'; then
    fail "$package is already on this machine: remove it, or run this where it is not"
  fi
done
# dpkg refuses at once while another dpkg or apt holds its lock: wait.
dpkg_run() {
  local try
  for try in $(seq 60); do
    if $sudo dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.log" || { cat "$work/dpkg.log"; return 1; }
    sleep 2
  done
  cat "$work/dpkg.log"
  return 1
}
remove_packages() { dpkg_run --purge "${packages[@]}"; }
trap 'remove_packages || true' EXIT
debs=()
for package in "${packages[@]}"; do debs+=("$(deb_of "$package")"); done
dpkg_run -i "${debs[@]}" || fail "dpkg could not install the packages"
clean_env=(env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH -u PYTHONPATH -u ORVANEIO_LIBRARY -u CMAKE_PREFIX_PATH)
"${clean_env[@]}" orvane name >/dev/null || fail "the installed orvane does not run"
"${clean_env[@]}" /usr/bin/python3 -c 'import orvaneio, sys; sys.exit(orvaneio.version() != sys.argv[1])' "$version" ||
  fail "python3 does not find the installed module and library"
read -r -a pc_flags <<<"$("${clean_env[@]}" pkg-config --cflags --libs orvaneio)"
"${CXX:-g++}" -std=c++17 -o "$work/consumer-system" tests/package/consumer.cpp "${pc_flags[@]}"
"${clean_env[@]}" "$work/consumer-system" >/dev/null || fail "a consumer built through the system's pkg-config failed"
"${clean_env[@]}" cmake -S tests/package -B "$work/consumer-cmake" >/dev/null
cmake --build "$work/consumer-cmake" -j "$jobs" >/dev/null
"${clean_env[@]}" "$work/consumer-cmake/consumer" >/dev/null || fail "a consumer built through the system's CMake failed"
trap - EXIT
remove_packages || fail "dpkg could not remove the packages"
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx 'not-installed' ||
    fail "$package is still installed"
done
for path in /usr/include/OrvaneIO "/$libdir/cmake/OrvaneIO" "/$libdir/libOrvaneIO.so.$major" /usr/bin/orvane \
            /usr/lib/python3/dist-packages/orvaneio.py /usr/share/OrvaneIO "/usr/share/doc/$runtime"; do
  [ ! -e "$path" ] || fail "$path is left after the packages were removed"
done
! grep -q 'libOrvaneIO\.so' <<<"$(ldconfig -p)" || fail "the loader's cache still names libOrvaneIO after removal"
echo "debs: $(printf '%s ' "${packages[@]}")checked, installed and removed"
