# Sourced by the bootstrap scripts that build a dependency from a Debian source package.
# It chooses the cache directory outside the checkout, claims and publishes an install
# there, and fetches a source package with `apt-get source` through a private apt
# configuration made from this machine's own apt sources, so apt checks every download
# against the signed index and no host name is written down anywhere. The caller defines
# `log` (its messages name the dependency) and sets `cache_root` from debian_cache_root.

# The cache lives outside the checkout so every build tree and CI run on this machine
# reuses one finished install.
debian_cache_root() {
  if [ -n "${VORN_CACHE_DIR:-}" ]; then
    echo "$VORN_CACHE_DIR"
  elif [ -n "${XDG_CACHE_HOME:-}" ]; then
    echo "$XDG_CACHE_HOME/vorn"
  elif [ -n "${HOME:-}" ]; then
    echo "$HOME/.cache/vorn"
  else
    echo /var/cache/vorn
  fi
}

# cache_claim NAME: takes the lock on the install NAME under $cache_root for the rest of the
# script, so two build trees configuring at once do not race on one prefix: the second waits
# and then finds the finished install, whose prefix it prints before exiting. Otherwise sets
# `prefix` for cache_publish.
cache_claim() {
  mkdir -p "$cache_root"
  exec 9>"$cache_root/$1.lock"
  flock 9
  prefix="$cache_root/$1"
  if [ -f "$prefix/.complete" ]; then
    log "reusing $(cat "$prefix/.complete") in $prefix"
    echo "$prefix"
    exit 0
  fi
}

# cache_publish STAGING DESCRIPTION: moves a finished install to `prefix` and prints it. One
# rename publishes it, so an interrupted build never looks finished.
cache_publish() {
  rm -rf "$prefix"
  mv "$1" "$prefix"
  echo "$2" >"$prefix/.complete"
  log "installed $2 in $prefix"
  echo "$prefix"
}

# version_at_least HAVE WANT: true when version HAVE is WANT or later.
version_at_least() {
  [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n 1)" = "$2" ]
}

# Prints the codename of this machine's Debian release (`current`) or of the one after it
# (`next`), for a dependency that this release ships too old.
debian_release() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  case "$1:$codename" in
    current:?*) echo "$codename" ;;
    next:bookworm) echo trixie ;;
    next:trixie) echo forky ;;
    *) log "no $1 Debian release known after '${codename:-?}'"; return 1 ;;
  esac
}

# debian_source_fetch WORK RELEASE PACKAGE [MIN_UPSTREAM_VERSION]
# Downloads the newest listed source of PACKAGE in RELEASE whose upstream version is at least
# MIN_UPSTREAM_VERSION (any, if empty) and unpacks it into WORK/src/tree. Sets `fetched` to
# the Debian version it got.
debian_source_fetch() {
  local work=$1 release=$2 package=$3 min_version=${4:-} current v upstream
  current=$(debian_release current) || return 1
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

  # Every Debian archive that serves this release or its security or updates suite is asked
  # for the same suite of RELEASE.
  apt-cache policy | awk -v cur="$current" -v rel="$release" '
    /^ *[0-9]+ [a-z]+:\/\// { uri = $2; split($3, s, "/"); suite = s[1]; next_line = 1; next }
    next_line && /release / && /o=Debian/ {
      if (suite == cur) print "deb-src " uri " " rel " main"
      else if (suite == cur "-updates") print "deb-src " uri " " rel "-updates main"
      else if (suite == cur "-security") print "deb-src " uri " " rel "-security main"
    }
    { next_line = 0 }' | sort -u >"$work/sources.list"
  if [ ! -s "$work/sources.list" ]; then
    log "apt names no Debian archive for $current"
    return 1
  fi
  log "source list for $release:"
  sed 's/^/  /' "$work/sources.list" >&2

  local apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
  apt-get "${apt_private[@]}" -q update >&2

  local versions
  mapfile -t versions < <(apt-cache "${apt_private[@]}" showsrc "$package" |
    sed -n 's/^Version: //p' | sort -V -r -u)
  [ "${#versions[@]}" -gt 0 ] || { log "the $release index lists no $package source"; return 1; }

  fetched=
  for v in "${versions[@]}"; do
    upstream=${v#*:}
    upstream=${upstream%-*}
    [ -z "$min_version" ] || version_at_least "$upstream" "$min_version" || continue
    log "fetching $package $v"
    # A version the index lists can still be missing from the mirror; try the next.
    if (cd "$work/src" && apt-get "${apt_private[@]}" -q source --download-only "$package=$v" >&2); then
      fetched=$v
      break
    fi
    rm -f "$work/src"/*
  done
  if [ -z "$fetched" ]; then
    log "no listed $package${min_version:+ >= $min_version} could be downloaded"
    return 1
  fi

  log "unpacking $package $fetched"
  (cd "$work/src" && dpkg-source -q -x ./*.dsc tree >&2)
}
