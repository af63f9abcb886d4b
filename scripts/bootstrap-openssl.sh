#!/usr/bin/env bash
# Provides OpenSSL >= 3.5 (libcrypto only) and prints its install prefix on
# standard output; progress goes to standard error.
#
# Debian 12 ships OpenSSL 3.0, which has no ML-DSA. When the system libcrypto is
# too old, we build a static one from the next Debian release's `openssl` source
# package, fetched with `apt-get source` through the mirrors this machine's own
# apt configuration names, so apt checks the download against the signed index.
# The result lives in a cache directory outside the checkout and is reused by
# every later build and CI run on this machine.
#
# Usage: bootstrap-openssl.sh [native|mingw64]
set -euo pipefail

target=${1:-native}
min_version=3.5.0
. "$(dirname "$0")/debian-source.sh"
cache_root=$(debian_cache_root)

log() { printf 'openssl bootstrap: %s\n' "$*" >&2; }

system_version() {
  local header=/usr/include/openssl/opensslv.h
  [ -f "$header" ] || return 0
  sed -n 's/^# *define OPENSSL_VERSION_STR "\(.*\)"$/\1/p' "$header"
}

if [ "$target" = native ]; then
  have=$(system_version)
  if [ -n "$have" ] && version_at_least "$have" "$min_version"; then
    log "using the system OpenSSL $have"
    echo system
    exit 0
  fi
fi

case "$target" in
  native) configure_target=linux-$(uname -m); cross_prefix= ;;
  mingw64) configure_target=mingw64; cross_prefix=x86_64-w64-mingw32- ;;
  *) log "unknown target '$target'"; exit 2 ;;
esac

cache_claim "openssl-$target"

next=$(debian_release next)
work=$(mktemp -d "$cache_root/openssl-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
debian_source_fetch "$work" "$next" openssl "$min_version"

staging="$work/install"
log "building static libcrypto for $configure_target (this takes several minutes)"
(
  cd "$work/src/tree"
  ./Configure "$configure_target" ${cross_prefix:+--cross-compile-prefix=$cross_prefix} \
    no-shared no-apps no-tests no-docs no-module \
    --prefix="$prefix" --openssldir="$prefix/ssl" --libdir=lib >&2
  make -s -j"$(nproc)" build_libs >&2
  make -s DESTDIR="$staging" install_dev >&2
)

cache_publish "$staging$prefix" "openssl $fetched"
