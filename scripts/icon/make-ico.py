#!/usr/bin/env python3
"""Draws assets/tray-icon.ico from tray-icon.svg: one 32-bit PNG image per size.

ImageMagick renders each size from the SVG on its own (sharper than scaling one picture down);
the icon container is written here so every entry is a PNG and a rerun gives the same bytes.
"""
import os
import struct
import subprocess
import sys

SIZES = [16, 24, 32, 48, 64, 128, 256]
HERE = os.path.dirname(os.path.abspath(__file__))
SVG = os.path.join(HERE, "tray-icon.svg")
OUT = os.path.join(HERE, "..", "..", "assets", "tray-icon.ico")


def render(size):
    # Drawn at four times the size and scaled down, for smooth edges; chunks that carry a time
    # or a name are left out, so the bytes depend on the drawing only.
    density = 96 * 4 * size // 256
    return subprocess.run(
        ["convert", "-background", "none", "-density", str(density), SVG,
         "-resize", f"{size}x{size}", "-define", "png:color-type=6", "-define", "png:bit-depth=8",
         "-strip", "-define", "png:exclude-chunks=date,time", f"PNG32:-"],
        check=True, capture_output=True).stdout


def main():
    images = [render(size) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(OUT, "wb") as f:
        f.write(header + entries + b"".join(images))
    print(f"wrote {os.path.normpath(OUT)}: {', '.join(map(str, SIZES))} px")


if __name__ == "__main__":
    sys.exit(main())
