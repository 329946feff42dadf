#!/usr/bin/env python3
"""Draws resources/icon.ico: a lens over a rising line chart on a blue rounded square.

Standard library only. Shapes are signed distance functions in a 256-unit square, so every size
is drawn afresh with exact anti-aliased edges; small sizes get thicker strokes. The icon holds
16, 32 and 48 pixel images as 32-bit bitmaps and the 256 pixel image as PNG.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 32, 48, 256)

TOP = (0x4A, 0x95, 0xF7)
BOTTOM = (0x1D, 0x5B, 0xCC)
WHITE = (0xFF, 0xFF, 0xFF)
GREEN = (0x7E, 0xE5, 0xBC)

LENS = (150.0, 108.0)
LENS_RADIUS = 58.0
CHART = [(38, 198), (72, 164), (100, 180), (132, 128), (160, 144), (186, 96)]


def rounded_box(x, y, left, top, right, bottom, radius):
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def polyline(x, y, points):
    return min(segment(x, y, points[i], points[i + 1]) for i in range(len(points) - 1))


def coverage(distance, pixel):
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def blend(under, colour, alpha):
    r, g, b, a = under
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = [(c * alpha + u * a * (1 - alpha)) / out_a for c, u in zip(colour, (r, g, b))]
    return (mix[0], mix[1], mix[2], out_a)


def draw(size):
    pixel = 256.0 / size
    # Strokes never thinner than about 1.4 pixels, so the small icons stay legible.
    ring = max(16.0, 1.4 * pixel)
    line = max(14.0, 1.4 * pixel)
    handle = max(24.0, 2.0 * pixel)
    dot = max(13.0, 1.2 * pixel)
    inset = 0.0 if size <= 32 else 8.0
    rows = []
    for row in range(size):
        out = []
        for col in range(size):
            x, y = (col + 0.5) * pixel, (row + 0.5) * pixel
            colour = (0.0, 0.0, 0.0, 0.0)
            shade = y / 256.0
            background = tuple(t + (b - t) * shade for t, b in zip(TOP, BOTTOM))
            colour = blend(colour, background, coverage(rounded_box(x, y, inset, inset, 256 - inset,
                                                                    256 - inset, 56 - inset), pixel))
            lens_distance = math.hypot(x - LENS[0], y - LENS[1]) - LENS_RADIUS
            inside = coverage(lens_distance, pixel)
            colour = blend(colour, WHITE, 0.18 * inside)
            chart = coverage(polyline(x, y, CHART) - line / 2, pixel)
            if size > 16:  # at 16 pixels the outer chart would blur into the lens
                colour = blend(colour, WHITE, chart * (1 - inside))
            colour = blend(colour, GREEN, chart * inside)
            colour = blend(colour, GREEN, coverage(math.hypot(x - CHART[-1][0], y - CHART[-1][1]) - dot, pixel))
            colour = blend(colour, WHITE, coverage(abs(lens_distance) - ring / 2, pixel))
            angle = math.radians(45)
            start = (LENS[0] + (LENS_RADIUS + ring / 2) * math.cos(angle),
                     LENS[1] + (LENS_RADIUS + ring / 2) * math.sin(angle))
            end = (LENS[0] + (LENS_RADIUS + 50) * math.cos(angle), LENS[1] + (LENS_RADIUS + 50) * math.sin(angle))
            colour = blend(colour, WHITE, coverage(segment(x, y, start, end) - handle / 2, pixel))
            out.append(tuple(int(round(c)) for c in colour[:3]) + (int(round(colour[3] * 255)),))
        rows.append(out)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for col, px in enumerate(row):
            if px[3] == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bytes(bits)
    return header + pixels + mask


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources/icon.ico"
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png(rows) if size >= 256 else bitmap(rows)))
        if len(sys.argv) > 2:
            Path(sys.argv[2]).mkdir(parents=True, exist_ok=True)
            (Path(sys.argv[2]) / f"icon-{size}.png").write_bytes(png(rows))
    offset = 6 + 16 * len(images)
    directory = b""
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    target.write_bytes(struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(d for _, d in images))


if __name__ == "__main__":
    main()
