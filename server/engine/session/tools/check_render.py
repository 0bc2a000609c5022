#!/usr/bin/env python3
"""Plays a host session back through the server headless and checks the picture it saves: a PNG of
the session's size that is not one flat colour and shows the box with both of its materials."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_png(path):
    """(width, height, rows of bytes per pixel) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour not in (2, 6):
        raise ValueError(f"unsupported PNG (depth {depth}, colour type {colour}, interlace {interlace})")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--height", type=int, default=48)
    parser.add_argument("--passes", type=int, default=4)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        session = os.path.join(folder, "s.session")
        picture = os.path.join(folder, "out.png")
        subprocess.run([sys.executable, args.writer, session, "--width", str(args.width), "--height",
                        str(args.height), "--max-passes", str(args.passes)], check=True)
        # A fresh user's settings, which store no window size: the picture has the session's size.
        environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "settings"))
        run = subprocess.run([args.server, "--session_playback", session, "--no_ui", "true", "--render_file",
                              picture, "--max_passes", str(args.passes)], timeout=300, env=environment)
        if not os.path.exists(picture):
            sys.exit(f"no picture saved (the server ended with {run.returncode})")
        width, height, bpp, rows = read_png(picture)
        if [width, height] != [args.width, args.height]:
            sys.exit(f"picture is {width}x{height}, not {args.width}x{args.height}")
        colours = {row[i:i + 3] for row in rows for i in range(0, len(row), bpp)}
        if len(colours) < 2:
            sys.exit("picture is one flat colour")
        # The box stands in the middle of the view: a terracotta side there, and its top, a partition
        # of the same instance in a yellow material of its own, in the middle half.
        r, g, b = rows[height // 2][(width // 2) * bpp:(width // 2) * bpp + 3]
        if not (r > g + 40 and r > b + 40):
            sys.exit(f"no terracotta side of the box in the middle of the picture (#{r:02x}{g:02x}{b:02x})")
        middle = [row[x * bpp:x * bpp + 3] for row in rows[height // 4:height * 3 // 4]
                  for x in range(width // 4, width * 3 // 4)]
        if not any(r > 180 and g > 150 and b < r - 60 for r, g, b in middle):
            sys.exit("the box's yellow top does not show")
    print(f"rendered {width}x{height}, {len(colours)} colours")


if __name__ == "__main__":
    main()
