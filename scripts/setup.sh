#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need (clang and its runtime for the fuzz targets, valgrind for the leak
# check). Idempotent, and silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libboost-dev libboost-thread-dev libboost-stacktrace-dev
  libgoogle-glog-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev nlohmann-json3-dev
  libzmq3-dev
  clang-14 libclang-rt-14-dev clang-format-14
  valgrind
)

# The orvane tool's tests connect socat to a pipe's socket, and CPack's
# Debian package is built with dpkg-deb (dpkg-dev's dpkg-shlibdeps finds its
# dependencies).
packages+=(socat dpkg-dev file)
# The Debian packages' check (tests/package/check-debs.sh) runs Debian's
# package checker on them.
packages+=(lintian)
# The C interface's binding tests: Python's ctypes and C# through Mono.
packages+=(python3 mono-mcs mono-runtime)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
