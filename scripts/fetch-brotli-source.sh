#!/usr/bin/env bash
# Fetches Debian's brotli source package, for the Windows cross build's page-file
# decoder (the Linux build uses the installed libbrotli-dev instead). The source
# comes from Debian's own archive (bookworm, the release the Linux build uses)
# through apt-get with a private source list and private state folders, and its
# upstream tarball is unpacked under the given folder. Nothing on the system changes
# and nothing of it is kept in the repository.
#
#   scripts/fetch-brotli-source.sh DEST
#
# Afterwards DEST/src holds the brotli source tree (c/dec, c/common, c/include);
# when DEST/src/.complete exists the script does nothing.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/fetch-common.sh"
fetch_into fetch-brotli-source "${1:-}" src
src=$fetch_out
suite=bookworm
state=$fetch_dest/apt
private_apt_setup "$state" "deb-src [signed-by=$DEBIAN_KEYRING] $DEBIAN_MIRROR $suite main"
mkdir -p "$state/source"
private_apt_update fetch-brotli-source "reading the source index of Debian $suite"

echo "fetch-brotli-source: downloading the brotli source package"
# --download-only: apt checks the files against the signed index; the upstream
# tarball is unpacked below without dpkg-source.
(cd "$state/source" && apt-get "${private_apt_opts[@]}" -qq source --download-only brotli)

orig=$(ls "$state/source"/brotli_*.orig.tar.* | head -n 1)
tar -xf "$orig" -C "$src" --strip-components=1
if [[ ! -f $src/c/dec/decode.c || ! -f $src/c/include/brotli/decode.h ]]; then
  echo "fetch-brotli-source: $orig holds no brotli decoder" >&2
  exit 1
fi
basename "$orig" > "$src/.complete"
rm -rf "$state"
echo "fetch-brotli-source: brotli source in $src"
