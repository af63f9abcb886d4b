#!/usr/bin/env bash
# Provides a static LMDB for the Windows cross-build and prints its install prefix (holding
# include/lmdb.h and lib/liblmdb.a) on standard output; progress goes to standard error.
#
# Linux builds use Debian's liblmdb-dev. For Windows we compile the library ourselves from
# this Debian release's `lmdb` source package, so both builds run the same LMDB version with
# Debian's patches. The result is cached outside the checkout like OpenSSL's.
#
# Usage: bootstrap-lmdb.sh mingw64
set -euo pipefail

target=${1:-mingw64}
. "$(dirname "$0")/debian-source.sh"
cache_root=$(debian_cache_root)

log() { printf 'lmdb bootstrap: %s\n' "$*" >&2; }

case "$target" in
  # The same compiler as cmake/mingw-w64.cmake, so the library and the programs share one
  # C runtime and threading model.
  mingw64) cc=x86_64-w64-mingw32-gcc-posix; ar=x86_64-w64-mingw32-ar ;;
  *) log "unknown target '$target'"; exit 2 ;;
esac

cache_claim "lmdb-$target"

command -v "$cc" >/dev/null || { log "$cc is missing: scripts/setup.sh windows installs it"; exit 1; }

release=$(debian_release current)
work=$(mktemp -d "$cache_root/lmdb-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
debian_source_fetch "$work" "$release" lmdb

staging="$work/install"
log "building static liblmdb for $target"
mkdir -p "$staging/include" "$staging/lib" "$work/obj"
(
  cd "$work/src/tree/libraries/liblmdb"
  for source in mdb.c midl.c; do
    "$cc" -O2 -c "$source" -o "$work/obj/${source%.c}.o" >&2
  done
  cp lmdb.h "$staging/include/"
)
"$ar" rcs "$staging/lib/liblmdb.a" "$work/obj/mdb.o" "$work/obj/midl.o"

cache_publish "$staging" "lmdb $fetched"
