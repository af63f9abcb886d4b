#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing. Runs
# on every `make run` and `make test`; on a prepared machine it only checks.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  # Every build tree compiles through it (see the Makefile).
  ccache
  # The OpenSSL bootstrap fetches and unpacks a Debian source package.
  dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # The validated chain state lives in an LMDB database beside the chain.
  liblmdb-dev
  python3 python3-pytest python3-pexpect
)
# `setup.sh fuzz`: also clang and its libFuzzer runtime.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
# `setup.sh bench`: libfaketime, which lets a benchmark's node take a long development
# chain whose later blocks lie ahead of today's clock.
if [ "${1:-}" = bench ]; then
  packages+=(faketime)
fi
# `setup.sh windows`: the MinGW-w64 cross compiler (POSIX threads), Wine to run what it
# builds, and a virtual X server with a screen grabber for the launcher and panel tests.
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    wine wine64 xvfb xauth x11-apps)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these Debian packages are missing; install them as root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -q -y --no-install-recommends "${missing[@]}"
