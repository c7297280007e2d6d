#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need. Safe to run again:
# packages already present are left alone, and apt is only asked when something is missing.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get needs it)" >&2
  exit 2
fi

packages=(
  # native build and unit tests
  build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev googletest
  # patch engine and build tool libraries
  zlib1g-dev libdeflate-dev libdivsufsort-dev libinih-dev libssl-dev libcli11-dev nlohmann-json3-dev
  # Windows side: cross compiler, static zlib for the engine, Wine, an X server for windows
  g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32 wine64 xvfb xauth x11-utils imagemagick
  # signing a built patch in the tests
  osslsigncode openssl
  # fuzz targets (tests/native/fuzz/run-fuzz.sh)
  clang-14 libclang-rt-14-dev
  # the test and benchmark scripts in Python
  python3
  # benchmark peers and corpus handling
  bsdiff xdelta3 zstd time
)

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -q
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt-get update -q || true
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "install-deps: all packages present"
