#!/bin/sh
# Draws vistaloom.ico (icon group 101 of the Windows program) from vistaloom.svg: seven
# PNG-compressed 32-bit images, 16 to 256 pixels square. ImageMagick renders the sizes; it would
# store the small ones as bitmaps, so the icon file itself is packed here. Needs ImageMagick and
# python3. Run it after changing the SVG and commit both files.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes="16 24 32 48 64 128 256"
for size in $sizes; do
  # Rendered large and scaled down, so the small sizes stay smooth.
  convert -density 384 -background none "$here/vistaloom.svg" -resize "${size}x${size}" \
    -define png:exclude-chunks=date,time "PNG32:$work/$size.png"
done
python3 - "$here/../vistaloom.ico" $(for size in $sizes; do echo "$work/$size.png"; done) <<'PY'
import struct, sys
out, images = sys.argv[1], [open(p, "rb").read() for p in sys.argv[2:]]
header = struct.pack("<HHH", 0, 1, len(images))
entries, offset = b"", 6 + 16 * len(images)
for png in images:
    width, height = struct.unpack(">II", png[16:24])
    # 0 stands for 256 in the one-byte size fields.
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(images))
PY
