#!/usr/bin/env python3
"""Draws the application icon, assets/zelvar.ico: a white "Z" over a green-to-blue
progress bar on the dark tile of the installer's window.

Python's standard library only. The 16, 32 and 48 pixel images are stored as 32-bit
bitmaps, which every Windows reads; the 256 pixel one as PNG, which keeps the file small.

    python3 scripts/make_icon.py [output.ico]
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 32, 48, 256)
SAMPLES = 4  # per axis and pixel, for smooth edges

# Shapes are laid out in the unit square, with edges on sixteenths of the side so that the
# 16 pixel image stays sharp.
TILE = (0x21, 0x21, 0x21)
LETTER = (0xF5, 0xF5, 0xF5)
GREEN = (0x06, 0x5F, 0x46)
BLUE = (0x00, 0x5E, 0x9E)


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    dx = max(left + radius - x, 0.0, x - (right - radius))
    dy = max(top + radius - y, 0.0, y - (bottom - radius))
    return dx * dx + dy * dy <= radius * radius


def inside_letter(x, y):
    left, right = 0.25, 0.75
    top, bottom, bar = 0.1875, 0.6875, 0.125
    if not (left <= x <= right and top <= y <= bottom):
        return False
    if y <= top + bar or y >= bottom - bar:
        return True
    # The diagonal runs from the top bar's right end to the bottom bar's left end.
    stroke = 0.1875
    t = (y - (top + bar)) / (bottom - top - 2 * bar)
    centre = (right - stroke / 2) + t * ((left + stroke / 2) - (right - stroke / 2))
    return abs(x - centre) <= stroke / 2


def colour_at(x, y):
    """The colour at a point of the unit square, or None outside the tile."""
    if not inside_rounded_rect(x, y, 0.0, 0.0, 1.0, 1.0, 0.1875):
        return None
    if inside_letter(x, y):
        return LETTER
    if inside_rounded_rect(x, y, 0.25, 0.75, 0.75, 0.875, 0.03):
        t = (x - 0.25) / 0.5
        return tuple(round(g + t * (b - g)) for g, b in zip(GREEN, BLUE))
    return TILE


def render(size):
    """Rows of (r, g, b, a), top row first, with straight (not premultiplied) alpha."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    colour = colour_at(x, y)
                    if colour:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered:
                row.append(tuple(round(c / covered) for c in total) + (round(255 * covered / SAMPLES ** 2),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bitmap(rows):
    """A DIB as icons hold it: the header gives twice the height, for the colour rows (BGRA,
    bottom row first) followed by the 1-bit AND mask (set where the pixel is transparent)."""
    size = len(rows)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def icon():
    images = [(size, png(render(size)) if size >= 256 else bitmap(render(size))) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + data


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets" / "zelvar.ico"
    output.write_bytes(icon())
    print(f"wrote {output}")


if __name__ == "__main__":
    main()
