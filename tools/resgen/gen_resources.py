#!/usr/bin/env python3
"""Draws the module's icon and side banner and writes them as resource files.

    gen_resources.py OUT_DIR      writes OUT_DIR/qoxsfx.ico and OUT_DIR/banner.bmp

The pictures are drawn here from simple shapes, so the repository holds their
source and anyone can change them. Only the standard library is used.

Icon: 16 and 32 pixels, each in 16 colours (the fixed VGA palette) and in
256 colours (a palette built from the colours drawn). Banner: 93 x 302 pixels,
256 colours, stored RLE8-compressed: it is drawn from horizontal runs, so
compression keeps the module small (every installer carries the banner).
"""
import math
import os
import struct
import sys

# --- drawing ----------------------------------------------------------------


class Canvas:
    def __init__(self, w, h, fill=None):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]  # None: transparent

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.set(x, y, c)

    def polygon(self, pts, c):
        """Fills a polygon by the even-odd rule, sampling pixel centres."""
        for y in range(self.h):
            yc = y + 0.5
            xs = []
            for i in range(len(pts)):
                (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % len(pts)]
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[0::2], xs[1::2]):
                for x in range(self.w):
                    if a <= x + 0.5 < b:
                        self.set(x, y, c)

    def outline(self, pts, c):
        for i in range(len(pts)):
            self.line(pts[i], pts[(i + 1) % len(pts)], c)

    def line(self, a, b, c):
        (x0, y0), (x1, y1) = a, b
        n = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(n + 1):
            t = i / n
            self.set(int(x0 + (x1 - x0) * t), int(y0 + (y1 - y0) * t), c)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# Colours of the pictures.
TAN = (214, 170, 104)
TAN_DARK = (160, 112, 56)
TAN_LIGHT = (238, 206, 150)
EDGE = (88, 56, 24)
ARROW = (32, 96, 200)
ARROW_EDGE = (16, 48, 120)
WHITE = (255, 255, 255)


# The same carton in colours of the fixed 16-colour palette, which has no tan.
VGA_SCHEME = {TAN: (255, 255, 0), TAN_DARK: (128, 128, 0), TAN_LIGHT: (255, 255, 255), EDGE: (0, 0, 0),
              ARROW: (0, 0, 255), ARROW_EDGE: (0, 0, 128)}


def draw_box(cv, s, scheme=None):
    """An open carton with an arrow pointing into it; s scales a 32-pixel design."""
    scheme = scheme or {}
    TAN, TAN_DARK, TAN_LIGHT, EDGE, ARROW, ARROW_EDGE = (
        scheme.get(c, c) for c in (globals()[n] for n in ("TAN", "TAN_DARK", "TAN_LIGHT", "EDGE", "ARROW",
                                                           "ARROW_EDGE")))

    def p(x, y):
        return (x * s / 32, y * s / 32)

    front = [p(4, 16), p(20, 20), p(20, 31), p(4, 27)]
    side = [p(20, 20), p(29, 15), p(29, 26), p(20, 31)]
    inner = [p(4, 16), p(13, 11), p(29, 15), p(20, 20)]
    cv.polygon(inner, TAN_DARK)
    cv.polygon(front, TAN)
    cv.polygon(side, TAN_LIGHT)
    cv.outline(front, EDGE)
    cv.outline(side, EDGE)
    cv.line(p(4, 16), p(13, 11), EDGE)
    cv.line(p(13, 11), p(29, 15), EDGE)
    arrow = [p(14, 1), p(20, 1), p(20, 8), p(24, 8), p(17, 16), p(10, 8), p(14, 8)]
    cv.polygon(arrow, ARROW)
    cv.outline(arrow, ARROW_EDGE)


def draw_banner():
    w, h = 93, 302
    cv = Canvas(w, h)
    top, bottom = (24, 70, 140), (8, 22, 60)
    for y in range(h):
        # 48 bands keep the palette small and the rows single runs.
        t = round(y / (h - 1) * 47) / 47
        cv.rect(0, y, w, y + 1, mix(top, bottom, t))
    # Soft light discs in the upper part.
    for cx, cy, r, a in ((70, 40, 34, 0.10), (18, 96, 22, 0.08), (80, 150, 16, 0.07)):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= y < h and 0 <= x < w:
                    c = cv.px[y][x]
                    cv.px[y][x] = mix(c, WHITE, a)
    # A large carton near the bottom, drawn at 64 pixels.
    box = Canvas(64, 64)
    draw_box(box, 64)
    ox, oy = (w - 64) // 2, h - 64 - 26
    for y in range(64):
        for x in range(64):
            if box.px[y][x] is not None:
                cv.px[oy + y][ox + x] = box.px[y][x]
    # A thin light rule at the right edge sets the banner off from the dialog.
    cv.rect(w - 1, 0, w, h, (120, 150, 200))
    return cv


# --- palettes ---------------------------------------------------------------

VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
         (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
         (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def nearest(pal, c):
    return min(range(len(pal)), key=lambda i: sum((pal[i][k] - c[k]) ** 2 for k in range(3)))


def palette_of(cv, size):
    cols = sorted({c for row in cv.px for c in row if c is not None})
    if len(cols) > size:
        sys.exit("picture has %d colours, palette holds %d" % (len(cols), size))
    return cols + [(0, 0, 0)] * (size - len(cols))


def indices(cv, pal):
    cache = {}
    out = []
    for row in cv.px:
        r = []
        for c in row:
            if c is None:
                r.append(0)
                continue
            if c not in cache:
                cache[c] = nearest(pal, c)
            r.append(cache[c])
        out.append(r)
    return out


def rgbquads(pal):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in pal)


def pack_rows(rows, bpp):
    """Bottom-up rows, each padded to 4 bytes."""
    data = b""
    for row in reversed(rows):
        if bpp == 8:
            raw = bytes(row)
        elif bpp == 4:
            raw = bytes((row[i] << 4) | (row[i + 1] if i + 1 < len(row) else 0) for i in range(0, len(row), 2))
        else:  # 1
            raw = bytes(sum(row[i + k] << (7 - k) for k in range(8) if i + k < len(row))
                        for i in range(0, len(row), 8))
        data += raw + b"\0" * (-len(raw) % 4)
    return data


# --- files ------------------------------------------------------------------


def icon_image(size, bpp):
    cv = Canvas(size, size)
    draw_box(cv, size, VGA_SCHEME if bpp == 4 else None)
    pal = VGA16 if bpp == 4 else palette_of(cv, 256)
    idx = indices(cv, pal)
    mask = [[1 if c is None else 0 for c in row] for row in cv.px]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    return header + rgbquads(pal) + pack_rows(idx, bpp) + pack_rows(mask, 1)


def write_icon(path):
    images = [(16, 4), (32, 4), (16, 8), (32, 8)]
    blobs = [icon_image(s, b) for s, b in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (s, b), blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", s, s, 16 if b == 4 else 0, 0, 1, b, len(blob), offset)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(out + b"".join(blobs))


def rle8(rows):
    """Encoded runs only (count, index); end of line 0,0; end of bitmap 0,1."""
    out = bytearray()
    for row in reversed(rows):
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            out += bytes((n, row[x]))
            x += n
        out += b"\0\0"
    out[-2:] = b"\0\1"
    return bytes(out)


def write_banner(path):
    cv = draw_banner()
    pal = palette_of(cv, 256)
    used = len({c for row in cv.px for c in row})
    pal = pal[:used]
    data = rle8(indices(cv, pal))
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h, 1, 8, 1, len(data), 2835, 2835, used, used)
    offset = 14 + len(info) + 4 * used
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(head + info + rgbquads(pal) + data)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "res")
    write_icon(os.path.join(out_dir, "qoxsfx.ico"))
    write_banner(os.path.join(out_dir, "banner.bmp"))


if __name__ == "__main__":
    main()
