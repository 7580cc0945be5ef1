#!/usr/bin/env python3
"""Draws the launcher icons (packaging/icons/<size>.png) from the page's own icon, ui/public/quillmark.svg:
a blue rounded square with a white quill stroke and its dot, on a 64-unit canvas. The shapes below are the
SVG's; keep them in step with it. Python's standard library only, so a packager can run it anywhere:

    python3 packaging/make_icons.py
"""
import struct
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
BLUE = (0x25, 0x63, 0xEB)
WHITE = (0xFF, 0xFF, 0xFF)
ROWS_PER_PIXEL = 8  # vertical samples; the horizontal coverage of each row is exact


def cubic(p0, p1, p2, p3, steps=48):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        out.append(
            (
                u**3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t**3 * p3[0],
                u**3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t**3 * p3[1],
            )
        )
    return out


def quill_outline():
    # M18 44 c10-4 20-14 26-28 l4 2 c-5 14-15 25-27 30 z
    points = [(18.0, 44.0)]
    points += cubic((18, 44), (28, 40), (38, 30), (44, 16))
    points.append((48.0, 18.0))
    points += cubic((48, 18), (43, 32), (33, 43), (21, 48))
    return points


def polygon_spans(points, y):
    """The x intervals of an even-odd polygon on the horizontal line y."""
    xs = []
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        if (y0 <= y < y1) or (y1 <= y < y0):
            xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
    xs.sort()
    return list(zip(xs[0::2], xs[1::2]))


def rounded_square_span(y, size=64.0, radius=14.0):
    if not 0 <= y < size:
        return []
    dy = max(radius - y, y - (size - radius), 0.0)
    inset = radius - (radius * radius - dy * dy) ** 0.5 if dy > 0 else 0.0
    return [(inset, size - inset)]


def circle_span(y, cx=20.0, cy=46.0, r=3.0):
    dy = y - cy
    if abs(dy) >= r:
        return []
    half = (r * r - dy * dy) ** 0.5
    return [(cx - half, cx + half)]


def add_spans(row, spans, scale, weight):
    """Adds each span's horizontal coverage of every pixel of the row, times weight."""
    for a, b in spans:
        a, b = max(a * scale, 0.0), min(b * scale, float(len(row)))
        x = int(a)
        while x < b and x < len(row):
            row[x] += (min(b, x + 1) - max(a, x)) * weight
            x += 1


def render(size):
    scale = size / 64.0
    outline = quill_outline()
    pixels = bytearray()
    for py in range(size):
        square = [0.0] * size
        mark = [0.0] * size
        for s in range(ROWS_PER_PIXEL):
            y = (py + (s + 0.5) / ROWS_PER_PIXEL) / scale
            add_spans(square, rounded_square_span(y), scale, 1 / ROWS_PER_PIXEL)
            # The white shapes lie inside the square; where both cover a pixel the white one is on top.
            add_spans(mark, polygon_spans(outline, y) + circle_span(y), scale, 1 / ROWS_PER_PIXEL)
        pixels.append(0)  # PNG filter: none
        for x in range(size):
            alpha = min(square[x], 1.0)
            white = min(mark[x], alpha)
            blue = alpha - white
            rgb = [(c_b * blue + c_w * white) / alpha if alpha > 0 else 0 for c_b, c_w in zip(BLUE, WHITE)]
            pixels += bytes([round(c) for c in rgb] + [round(alpha * 255)])
    return png(size, size, bytes(pixels))


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = Path(__file__).resolve().parent / "icons"
    out.mkdir(exist_ok=True)
    for size in SIZES:
        (out / f"{size}.png").write_bytes(render(size))


if __name__ == "__main__":
    main()
