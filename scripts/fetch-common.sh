#!/usr/bin/env bash
# What the fetch scripts share: they take single files from Debian's own archive
# through apt-get with a private source list and private state folders, without
# changing the system, and unpack them into a folder that is kept once complete.
# Sourced, not run:
#
#   source scripts/fetch-common.sh
#   fetch_into NAME "${1:-}" PART    # ends the script when DEST/PART is complete
#   private_apt_setup "$fetch_dest/apt" "deb [signed-by=$DEBIAN_KEYRING] $DEBIAN_MIRROR SUITE main"
#   private_apt_update NAME "reading the package index of Debian SUITE"
#   apt-get "${private_apt_opts[@]}" -qq download PACKAGE...
#
# The apt state folder is made afresh (lists, cache and the source list live
# there); the caller removes it when done.

# fetch_into NAME DEST PART: sets fetch_dest (DEST, made and made absolute) and
# fetch_out (DEST/PART). When fetch_out/.complete exists the script ends here with
# success; otherwise fetch_out is made afresh and empty.
fetch_into() {
  local name=$1 part=$3
  fetch_dest=${2:?usage: $name.sh DEST}
  mkdir -p "$fetch_dest"
  fetch_dest=$(cd "$fetch_dest" && pwd)
  fetch_out=$fetch_dest/$part
  if [[ -f $fetch_out/.complete ]]; then
    exit 0
  fi
  rm -rf "$fetch_out"
  mkdir -p "$fetch_out"
}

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
