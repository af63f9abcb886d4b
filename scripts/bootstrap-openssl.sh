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
if [ -n "${VORN_CACHE_DIR:-}" ]; then
  cache_root=$VORN_CACHE_DIR
elif [ -n "${XDG_CACHE_HOME:-}" ]; then
  cache_root=$XDG_CACHE_HOME/vorn
elif [ -n "${HOME:-}" ]; then
  cache_root=$HOME/.cache/vorn
else
  cache_root=/var/cache/vorn
fi

log() { printf 'openssl bootstrap: %s\n' "$*" >&2; }

version_at_least() {
  [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n 1)" = "$2" ]
}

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

mkdir -p "$cache_root"
# Two builds started at once (two build trees configuring) must not race on the
# same prefix: the second waits and then finds the finished install.
exec 9>"$cache_root/openssl-$target.lock"
flock 9

prefix="$cache_root/openssl-$target"
if [ -f "$prefix/.complete" ]; then
  log "reusing $(cat "$prefix/.complete") in $prefix"
  echo "$prefix"
  exit 0
fi

. /etc/os-release
case "${VERSION_CODENAME:-}" in
  bookworm) next=trixie ;;
  trixie) next=forky ;;
  *) log "no next Debian release known after '${VERSION_CODENAME:-?}'"; exit 1 ;;
esac

work=$(mktemp -d "$cache_root/openssl-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

# The mirrors come from apt's own view of this machine's sources: every Debian
# archive that serves this release or its security or updates suite is asked
# for the same suite of the next release. No host name is written down here.
apt-cache policy | awk -v cur="$VERSION_CODENAME" -v nxt="$next" '
  /^ *[0-9]+ [a-z]+:\/\// { uri = $2; split($3, s, "/"); suite = s[1]; next_line = 1; next }
  next_line && /release / && /o=Debian/ {
    if (suite == cur) print "deb-src " uri " " nxt " main"
    else if (suite == cur "-updates") print "deb-src " uri " " nxt "-updates main"
    else if (suite == cur "-security") print "deb-src " uri " " nxt "-security main"
  }
  { next_line = 0 }' | sort -u >"$work/sources.list"
if [ ! -s "$work/sources.list" ]; then
  log "apt names no Debian archive for $VERSION_CODENAME"
  exit 1
fi
log "source list for $next:"
sed 's/^/  /' "$work/sources.list" >&2

apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
apt-get "${apt_private[@]}" -q update >&2

mapfile -t versions < <(apt-cache "${apt_private[@]}" showsrc openssl |
  sed -n 's/^Version: //p' | sort -V -r -u)
[ "${#versions[@]}" -gt 0 ] || { log "the $next index lists no openssl source"; exit 1; }

fetched=
for v in "${versions[@]}"; do
  upstream=${v#*:}; upstream=${upstream%-*}
  version_at_least "$upstream" "$min_version" || continue
  log "fetching openssl $v"
  # A version the index lists can still be missing from the mirror; try the next.
  if (cd "$work/src" && apt-get "${apt_private[@]}" -q source --download-only "openssl=$v" >&2); then
    fetched=$v
    break
  fi
  rm -f "$work/src"/*
done
[ -n "$fetched" ] || { log "no listed openssl >= $min_version could be downloaded"; exit 1; }

log "unpacking openssl $fetched"
(cd "$work/src" && dpkg-source -q -x ./*.dsc tree >&2)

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

# Publish the install in one rename so an interrupted build never looks finished.
rm -rf "$prefix"
mv "$staging$prefix" "$prefix"
echo "openssl $fetched" >"$prefix/.complete"
log "installed openssl $fetched in $prefix"
echo "$prefix"
