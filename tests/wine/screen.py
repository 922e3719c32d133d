#!/usr/bin/env python3
"""Screenshot of one X window (xwd from x11-apps), saved as PNG and judged.

    screen.py DISPLAY WINDOW_ID OUT.png [--min-colours N]

Prints "WIDTHxHEIGHT, N colours, D% black" and exits 0 when the picture is
drawn: at least N distinct colours (default 16) and less than half of it
black (a window whose drawing fails under Wine stays solid black). Exit 1
otherwise, 2 when no picture could be taken.
"""

import argparse
import struct
import subprocess
import sys
import zlib


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _entries, ncolours) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32) or depth < 24:
        raise ValueError(f"unexpected xwd picture: version {version}, format {pixmap_format}, "
                         f"{bits_per_pixel} bits per pixel, depth {depth}")
    start = header_size + ncolours * 12
    order = "<" if byte_order == 0 else ">"
    shifts = [(m & -m).bit_length() - 1 for m in (red_mask, green_mask, blue_mask)]
    rows = []
    size = bits_per_pixel // 8
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * size]
        if size == 4:
            pixels = struct.unpack(f"{order}{width}I", line)
        else:
            pixels = [int.from_bytes(line[i:i + 3], "little" if order == "<" else "big")
                      for i in range(0, len(line), 3)]
        rows.append([tuple((p >> s) & 0xFF for s in shifts) for p in pixels])
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("display")
    ap.add_argument("window")
    ap.add_argument("out")
    ap.add_argument("--min-colours", type=int, default=16)
    args = ap.parse_args()
    try:
        data = subprocess.run(["xwd", "-silent", "-display", args.display, "-id", args.window],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                              timeout=60).stdout
        width, height, rows = read_xwd(data)
    except (subprocess.SubprocessError, ValueError, struct.error) as e:
        print(f"no screenshot of window {args.window}: {e}", file=sys.stderr)
        return 2
    write_png(args.out, width, height, rows)
    colours = {p for row in rows for p in row}
    black = sum(1 for row in rows for p in row if max(p) < 8)
    share = 100 * black // max(1, width * height)
    print(f"{width}x{height}, {len(colours)} colours, {share}% black")
    return 0 if len(colours) >= args.min_colours and share < 50 else 1


if __name__ == "__main__":
    sys.exit(main())
