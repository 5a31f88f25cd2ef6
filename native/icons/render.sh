#!/usr/bin/env bash
# Renders the logo (logo.svg) into the committed icon files: the PNGs of the
# application, its Windows icon (six PNG entries: 32, 16, 24, 48, 64, 256, in this
# order), its macOS icon, and the page's logo. Run it after changing logo.svg.
# Needs Debian's librsvg2-bin (rsvg-convert), imagemagick (convert), icoutils
# (icotool) and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

render() {  # render SIZE OUT: a 32-bit RGBA PNG (rsvg-convert drops the alpha channel of an opaque image)
  rsvg-convert --width "$1" --height "$1" --format png "$here/logo.svg" --output "$2.rgb.png"
  convert "$2.rgb.png" -strip -define png:color-type=6 "PNG32:$2"
}

for size in 16 24 32 48 64 128 256 512 1024; do
  render "$size" "$tmp/$size.png"
done

cp "$tmp/32.png" "$here/32x32.png"
cp "$tmp/128.png" "$here/128x128.png"
cp "$tmp/256.png" "$here/128x128@2x.png"
mkdir -p "$root/src/assets"
cp "$tmp/128.png" "$root/src/assets/app-icon.png"

icotool --create --output "$here/icon.ico" \
  --raw="$tmp/32.png" --raw="$tmp/16.png" --raw="$tmp/24.png" \
  --raw="$tmp/48.png" --raw="$tmp/64.png" --raw="$tmp/256.png"

# The macOS icon: "icns", its length, then one PNG entry per type.
python3 - "$tmp" "$here/icon.icns" <<'PY'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]
types = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512),
         ("ic10", 1024), ("ic11", 32), ("ic12", 64), ("ic13", 256), ("ic14", 512)]
body = b""
for kind, size in types:
    data = open(f"{tmp}/{size}.png", "rb").read()
    body += kind.encode("ascii") + struct.pack(">I", len(data) + 8) + data
open(out, "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
echo "icons rendered into $here and $root/src/assets/app-icon.png"
