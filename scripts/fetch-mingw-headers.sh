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

source "$(dirname "${BASH_SOURCE[0]}")/fetch-common.sh"
fetch_into fetch-mingw-headers "${1:-}" root
root=$fetch_out
suite=trixie
packages=(mingw-w64-x86-64-dev mingw-w64-common)
state=$fetch_dest/apt
private_apt_setup "$state" "deb [signed-by=$DEBIAN_KEYRING] $DEBIAN_MIRROR $suite main"
mkdir -p "$state/debs"
private_apt_update fetch-mingw-headers "reading the package index of Debian $suite"

echo "fetch-mingw-headers: downloading ${packages[*]}"
(cd "$state/debs" && apt-get "${private_apt_opts[@]}" -qq download "${packages[@]}")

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
