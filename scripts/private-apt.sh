#!/usr/bin/env bash
# apt-get with a private source list and private state folders, for the fetch
# scripts that take single files from Debian's own archive without changing the
# system. Sourced, not run:
#
#   source scripts/private-apt.sh
#   private_apt_setup STATE "deb [signed-by=$DEBIAN_KEYRING] $DEBIAN_MIRROR SUITE main"
#   private_apt_update NAME "reading the package index of Debian SUITE"
#   apt-get "${private_apt_opts[@]}" -qq download PACKAGE...
#
# STATE is made afresh (lists, cache and the source list live there); the caller
# removes it when done.

DEBIAN_MIRROR=http://deb.debian.org/debian
DEBIAN_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# private_apt_setup STATE SOURCE_LINE: fills the array private_apt_opts.
private_apt_setup() {
  local state=$1 line=$2
  rm -rf "$state"
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  echo "$line" > "$state/sources.list"
  private_apt_opts=(
    -o Dir::Etc::SourceList="$state/sources.list"
    -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$state/lists"
    -o Dir::Cache="$state/cache"
    -o Dir::Cache::pkgcache=
    -o Dir::Cache::srcpkgcache=
    -o Acquire::Languages=none
    -o APT::Get::List-Cleanup=false
    # The private folders belong to whoever runs this; apt's download sandbox user
    # could not write into them.
    -o APT::Sandbox::User="$(id -un)"
  )
}

# private_apt_update NAME MESSAGE: reads the private index, three attempts; NAME
# prefixes the script's lines.
private_apt_update() {
  local name=$1 message=$2 attempt
  echo "$name: $message"
  for attempt in 1 2 3; do
    if apt-get "${private_apt_opts[@]}" -qq update; then
      return 0
    fi
    if ((attempt == 3)); then
      echo "$name: apt-get update failed" >&2
      exit 1
    fi
    sleep 5
  done
}
