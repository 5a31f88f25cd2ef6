#!/usr/bin/env bash
# Fetches a newer mingw-w64 (headers, import libraries, libuuid) than Debian 12
# ships, because the older headers lack the UI Automation client interfaces.
# The two .deb files come from Debian's own archive (trixie) through apt-get with a
# private source list and private state folders, and are unpacked under the given
# folder. Nothing on the system changes.
#
#   scripts/fetch-mingw-headers.sh DEST
#
# Afterwards DEST/root/usr/x86_64-w64-mingw32/{include,lib} hold the files; when
# DEST/root/.complete exists the script does nothing.
set -euo pipefail

dest=${1:?usage: fetch-mingw-headers.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
root=$dest/root
if [[ -f $root/.complete ]]; then
  exit 0
fi

suite=trixie
mirror=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
packages=(mingw-w64-x86-64-dev mingw-w64-common)

state=$dest/apt
rm -rf "$state" "$root"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$root"
echo "deb [signed-by=$keyring] $mirror $suite main" > "$state/sources.list"

apt_opts=(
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

echo "fetch-mingw-headers: reading the package index of Debian $suite"
for attempt in 1 2 3; do
  if apt-get "${apt_opts[@]}" -qq update; then
    break
  fi
  if ((attempt == 3)); then
    echo "fetch-mingw-headers: apt-get update failed" >&2
    exit 1
  fi
  sleep 5
done

echo "fetch-mingw-headers: downloading ${packages[*]}"
(cd "$state/debs" && apt-get "${apt_opts[@]}" -qq download "${packages[@]}")

for deb in "$state/debs"/*.deb; do
  dpkg-deb -x "$deb" "$root"
done

include=$root/usr/x86_64-w64-mingw32/include
if ! grep -q "IUIAutomationElement" "$include/uiautomationclient.h"; then
  echo "fetch-mingw-headers: $include/uiautomationclient.h lacks the UI Automation client" >&2
  exit 1
fi
ls "$state/debs" > "$root/.complete"
# Only the unpacked files are needed from here on.
rm -rf "$state"
echo "fetch-mingw-headers: mingw-w64 headers and libraries in $root"
