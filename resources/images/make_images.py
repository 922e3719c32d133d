#!/usr/bin/env python3
"""Draws the window's images and the program icon.

Standard library only: a small supersampling rasteriser, a stroke font for the
few characters of the title, and PNG, GIF (LZW) and ICO writers. The outputs
are committed; run this again after changing a drawing:

    python3 resources/images/make_images.py            # writes next to this file
    python3 resources/images/make_images.py OUTDIR
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # subsamples per pixel along each axis

# Colours of the window the icons sit on (the GIF frames are matted on it).
PANEL = (45, 45, 45)
BAND = (61, 61, 61)
GREY = (150, 150, 150)
GREEN = (4, 200, 107)
OK_GREEN = (0, 200, 83)
ORANGE = (255, 140, 0)
DARK = (30, 30, 30)
WHITE = (255, 255, 255)


# ---- shapes: inside tests with a bounding box ------------------------------

class Shape:
    def __init__(self, inside, box):
        self.inside = inside
        self.box = box  # x0, y0, x1, y1 in pixels


def circle(cx, cy, r):
    return Shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r,
                 (cx - r, cy - r, cx + r, cy + r))


def ring(cx, cy, r_in, r_out):
    return Shape(lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out,
                 (cx - r_out, cy - r_out, cx + r_out, cy + r_out))


def rect(x0, y0, x1, y1):
    return Shape(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, (x0, y0, x1, y1))


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return Shape(inside, (x0, y0, x1, y1))


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return Shape(inside, (min(xs), min(ys), max(xs), max(ys)))


def _seg_dist2(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
    px, py = ax + t * dx - x, ay + t * dy - y
    return px * px + py * py


def stroke(polylines, width):
    """Round-capped strokes along point lists."""
    segs = []
    for line in polylines:
        if len(line) == 1:
            line = [line[0], line[0]]
        for a, b in zip(line, line[1:]):
            segs.append((a[0], a[1], b[0], b[1]))
    h = width / 2.0
    h2 = h * h
    xs = [s[0] for s in segs] + [s[2] for s in segs]
    ys = [s[1] for s in segs] + [s[3] for s in segs]
    return Shape(lambda x, y: any(_seg_dist2(x, y, *s) <= h2 for s in segs),
                 (min(xs) - h, min(ys) - h, max(xs) + h, max(ys) + h))


def arc_points(cx, cy, rx, ry, a0, a1, steps=24):
    """Points of an elliptic arc; angles in degrees, counter-clockwise on screen."""
    pts = []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        pts.append((cx + rx * math.cos(a), cy - ry * math.sin(a)))
    return pts


def union(*shapes):
    return Shape(lambda x, y: any(s.inside(x, y) for s in shapes),
                 (min(s.box[0] for s in shapes), min(s.box[1] for s in shapes),
                  max(s.box[2] for s in shapes), max(s.box[3] for s in shapes)))


def minus(a, b):
    return Shape(lambda x, y: a.inside(x, y) and not b.inside(x, y), a.box)


def rotated(shape, cx, cy, degrees):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))

    def inside(x, y):
        dx, dy = x - cx, y - cy
        return shape.inside(cx + c * dx + s * dy, cy - s * dx + c * dy)
    r = max(abs(v) for v in (shape.box[0] - cx, shape.box[2] - cx,
                             shape.box[1] - cy, shape.box[3] - cy)) * 1.5
    return Shape(inside, (cx - r, cy - r, cx + r, cy + r))


# ---- canvas ---------------------------------------------------------------

class Canvas:
    def __init__(self, w, h, ground=None):
        self.w, self.h = w, h
        # premultiplied-free RGBA floats, 0..1 alpha
        fill = (ground[0], ground[1], ground[2], 1.0) if ground else (0, 0, 0, 0.0)
        self.px = [list(fill) for _ in range(w * h)]

    def draw(self, shape, colour, opacity=1.0):
        x0 = max(0, int(math.floor(shape.box[0])))
        y0 = max(0, int(math.floor(shape.box[1])))
        x1 = min(self.w - 1, int(math.ceil(shape.box[2])))
        y1 = min(self.h - 1, int(math.ceil(shape.box[3])))
        for py in range(y0, y1 + 1):
            for px in range(x0, x1 + 1):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if shape.inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                            hits += 1
                if hits:
                    self._over(px, py, colour, opacity * hits / (SS * SS))

    def _over(self, x, y, colour, a):
        p = self.px[y * self.w + x]
        out_a = a + p[3] * (1 - a)
        for i in range(3):
            p[i] = (colour[i] * a + p[i] * p[3] * (1 - a)) / out_a
        p[3] = out_a

    def gradient(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = [top[i] + (bottom[i] - top[i]) * t for i in range(3)]
            for x in range(self.w):
                self.px[y * self.w + x] = [c[0], c[1], c[2], 1.0]

    def rgba_rows(self):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                row += bytes((round(r), round(g), round(b), round(a * 255)))
            rows.append(bytes(row))
        return rows


# ---- writers --------------------------------------------------------------

def png_bytes(canvas):
    def chunk(tag, data):
        body = tag + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)
    raw = b''.join(b'\x00' + row for row in canvas.rgba_rows())
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', canvas.w, canvas.h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def _lzw(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bitbuf, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bitbuf, nbits
        bitbuf |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bitbuf & 0xFF)
            bitbuf >>= 8
            nbits -= 8

    size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    nxt = end + 1
    emit(clear, size)
    current = ()
    for value in indices:
        candidate = current + (value,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current], size)
        if nxt < 4096:
            table[candidate] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            nxt, size = end + 1, min_code_size + 1
        current = (value,)
    if current:
        emit(table[current], size)
    emit(end, size)
    if nbits:
        out.append(bitbuf & 0xFF)
    return bytes(out)


def gif_bytes(frames, delay_cs, matte):
    """An endlessly looping GIF. Pixels at least half covered are matted on
    the panel colour; the rest are transparent (GIF has no partial alpha)."""
    w, h = frames[0].w, frames[0].h
    palette = [(0, 0, 0)]  # index 0: transparent
    lookup = {}
    frame_indices = []
    for f in frames:
        idx = []
        for r, g, b, a in f.px:
            if a < 0.5:
                idx.append(0)
                continue
            c = tuple(round(r * a + matte[i] * (1 - a)) for i, r in enumerate((r, g, b)))
            if c not in lookup:
                lookup[c] = len(palette)
                palette.append(c)
            idx.append(lookup[c])
        frame_indices.append(idx)
    if len(palette) > 256:
        raise SystemExit('too many colours for one GIF palette')
    bits = max(1, (len(palette) - 1).bit_length())
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    out = bytearray(b'GIF89a')
    out += struct.pack('<HHBBB', w, h, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for c in palette:
        out += bytes(c)
    out += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    min_code = max(2, bits)
    for idx in frame_indices:
        # disposal 2 (restore to background) so transparent pixels stay clear
        out += b'\x21\xf9\x04' + struct.pack('<BHB', (2 << 2) | 1, delay_cs, 0) + b'\x00'
        out += b'\x2c' + struct.pack('<HHHHB', 0, 0, w, h, 0)
        data = _lzw(idx, min_code)
        out.append(min_code)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
    out.append(0x3b)
    return bytes(out)


def ico_bytes(canvases):
    """32-bit DIB entries, readable by every Windows version."""
    images = []
    for c in canvases:
        rows = c.rgba_rows()
        xor = bytearray()
        for row in reversed(rows):  # bottom-up
            for i in range(0, len(row), 4):
                r, g, b, a = row[i:i + 4]
                xor += bytes((b, g, r, a))
        mask_stride = ((c.w + 31) // 32) * 4
        andmask = bytes(mask_stride * c.h)
        header = struct.pack('<IiiHHIIiiII', 40, c.w, c.h * 2, 1, 32, 0,
                             len(xor) + len(andmask), 0, 0, 0, 0)
        images.append((c.w, c.h, header + bytes(xor) + andmask))
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for w, h, data in images:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return bytes(out)


# ---- the stroke font of the title ------------------------------------------
# Glyphs in units of the cap height: x to the right, y down, 0 top, 1 baseline.

def _glyphs():
    a = arc_points
    return {
        'O': (0.86, [a(0.42, 0.5, 0.38, 0.47, 0, 360, 40)]),
        'r': (0.48, [[(0.06, 0.33), (0.06, 1.0)], a(0.43, 0.66, 0.37, 0.31, 180, 85)]),
        'l': (0.26, [[(0.08, 0.0), (0.08, 1.0)]]),
        'e': (0.66, [[(0.04, 0.665), (0.6, 0.665)], a(0.32, 0.665, 0.28, 0.32, 0, 318, 32)]),
        'n': (0.66, [[(0.06, 0.33), (0.06, 1.0)], a(0.32, 0.6, 0.26, 0.26, 180, 0),
                     [(0.58, 0.6), (0.58, 1.0)]]),
        'v': (0.6, [[(0.02, 0.33), (0.29, 1.0), (0.56, 0.33)]]),
        '1': (0.5, [[(0.1, 0.2), (0.3, 0.02), (0.3, 1.0)]]),
        '2': (0.6, [a(0.27, 0.27, 0.25, 0.25, 160, -35) + [(0.02, 1.0), (0.55, 1.0)]]),
        '3': (0.6, [a(0.27, 0.25, 0.24, 0.23, 155, -90), a(0.27, 0.71, 0.27, 0.29, 90, -155)]),
        '7': (0.6, [[(0.02, 0.02), (0.55, 0.02), (0.18, 1.0)]]),
        '.': (0.28, [[(0.1, 0.96)]]),
    }


def text_shapes(text, x, top, cap, weight):
    glyphs = _glyphs()
    shapes = []
    for ch in text:
        advance, lines = glyphs[ch]
        pts = [[(x + px * cap, top + py * cap) for px, py in line] for line in lines]
        shapes.append(stroke(pts, weight))
        x += advance * cap + weight * 0.9
    return shapes, x


# ---- the drawings -----------------------------------------------------------

def logo_mark(cx, cy, size, weight):
    """A package cube drawn in outline."""
    s = size / 2.0
    top = (cx, cy - s)
    left_up = (cx - s * 0.87, cy - s * 0.5)
    right_up = (cx + s * 0.87, cy - s * 0.5)
    centre = (cx, cy)
    left_down = (cx - s * 0.87, cy + s * 0.5)
    right_down = (cx + s * 0.87, cy + s * 0.5)
    bottom = (cx, cy + s)
    return stroke([[top, right_up, right_down, bottom, left_down, left_up, top],
                   [left_up, centre, right_up], [centre, bottom]], weight)


def title():
    c = Canvas(174, 25)
    c.draw(logo_mark(12, 12.5, 20, 1.8), WHITE)
    shapes, x = text_shapes('Orlen', 28, 5.5, 14, 2.1)
    for s in shapes:
        c.draw(s, WHITE)
    shapes, _ = text_shapes('v1.2.3.7', x + 6, 11.5, 8, 1.2)
    for s in shapes:
        c.draw(s, WHITE, 0.85)
    return c


def arrows(frame, frames, size, colour, weight):
    """Two circular arrows chasing each other, turned by frame/frames of a half turn."""
    cx = cy = size / 2.0
    r = size / 2.0 - weight - 0.6
    turn = -180.0 * frame / frames  # clockwise
    shapes = []
    for base in (0, 180):
        a0, a1 = base + 30 + turn, base + 150 + turn
        shapes.append(stroke([arc_points(cx, cy, r, r, a0, a1, 16)], weight))
        # the head at a0 points along the clockwise direction
        t = math.radians(a0)
        tip_dir = (math.sin(t), math.cos(t))  # clockwise tangent on screen
        px, py = cx + r * math.cos(t), cy - r * math.sin(t)
        out = (math.cos(t), -math.sin(t))
        head = weight * 1.7
        shapes.append(polygon([
            (px + tip_dir[0] * head * 1.1, py + tip_dir[1] * head * 1.1),
            (px + out[0] * head, py + out[1] * head),
            (px - out[0] * head, py - out[1] * head)]))
    c = Canvas(size, size)
    for s in shapes:
        c.draw(s, colour)
    return c


def spinner(frame, frames, size):
    c = Canvas(size, size)
    cx = cy = size / 2.0
    dots = 8
    for i in range(dots):
        a = 2 * math.pi * i / dots
        lag = (frame * dots // frames - i) % dots
        c.draw(circle(cx + 6.2 * math.cos(a), cy - 6.2 * math.sin(a), 1.8), GREEN, 1.0 - lag / dots * 0.85)
    return c


def ok_icon():
    c = Canvas(16, 16)
    c.draw(circle(8, 8, 7.5), OK_GREEN)
    c.draw(stroke([[(4.4, 8.3), (7.0, 10.8), (11.6, 5.4)]], 1.9), DARK)
    return c


def warn_icon():
    c = Canvas(16, 16)
    c.draw(ring(8, 8, 5.9, 7.5), ORANGE)
    c.draw(stroke([[(8, 4.3), (8, 8.9)]], 1.8), ORANGE)
    c.draw(circle(8, 11.4, 1.05), ORANGE)
    return c


def monitor_icon():
    c = Canvas(19, 14)
    c.draw(minus(rounded_rect(0.5, 0.5, 18.5, 10.5, 1.2), rect(2.0, 2.0, 17.0, 9.0)), GREY)
    c.draw(rect(8.0, 10.5, 11.0, 12.5), GREY)
    c.draw(rounded_rect(5.0, 12.3, 14.0, 13.6, 0.6), GREY)
    return c


def globe_icon():
    c = Canvas(16, 16)
    lines = [arc_points(8, 8, 7, 7, 0, 360, 40), arc_points(8, 8, 3.2, 7, 0, 360, 32),
             [(1, 8), (15, 8)], [(2.3, 4.5), (13.7, 4.5)], [(2.3, 11.5), (13.7, 11.5)], [(8, 1), (8, 15)]]
    c.draw(stroke(lines, 1.1), GREY)
    return c


def document_icon():
    c = Canvas(14, 15)
    c.draw(stroke([[(1.5, 1), (8.5, 1), (12.5, 5), (12.5, 14), (1.5, 14), (1.5, 1)],
                   [(8.5, 1), (8.5, 5), (12.5, 5)]], 1.1), GREY)
    c.draw(stroke([[(4, 7.5), (10, 7.5)], [(4, 9.8), (10, 9.8)], [(4, 12), (8, 12)]], 1.0), GREY)
    return c


def close_button(ground, size_px):
    c = Canvas(40, 48, ground)
    h = size_px / 2.0
    c.draw(stroke([[(20 - h, 24 - h), (20 + h, 24 + h)], [(20 + h, 24 - h), (20 - h, 24 + h)]], 1.8), WHITE)
    return c


def title_background():
    c = Canvas(648, 48)
    c.gradient((66, 66, 66), (56, 56, 56))
    return c


def app_icon(size):
    c = Canvas(size, size)
    k = size / 32.0
    c.draw(rounded_rect(0.5 * k, 0.5 * k, 31.5 * k, 31.5 * k, 6 * k), (2, 146, 95))
    c.draw(logo_mark(16 * k, 16 * k, 21 * k, max(1.3, 2.2 * k)), WHITE)
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)

    ref_frames = [arrows(i, 18, 16, GREEN, 1.8) for i in range(18)]
    write('ref.gif', gif_bytes(ref_frames, 5, PANEL))
    write('ref.png', png_bytes(ref_frames[0]))
    write('load.gif', gif_bytes([spinner(i, 12, 18) for i in range(12)], 8, PANEL))
    write('ok.png', png_bytes(ok_icon()))
    write('warn.png', png_bytes(warn_icon()))
    write('sys.png', png_bytes(monitor_icon()))
    write('net.png', png_bytes(globe_icon()))
    write('ver.png', png_bytes(document_icon()))
    write('Title.png', png_bytes(title()))
    write('TitleBg.png', png_bytes(title_background()))
    write('close.png', png_bytes(close_button(BAND, 11)))
    write('close1.png', png_bytes(close_button((2, 146, 95), 13)))
    write('close2.png', png_bytes(close_button((2, 120, 80), 13)))
    write('orlen.ico', ico_bytes([app_icon(s) for s in (16, 32, 48)]))


if __name__ == '__main__':
    main()
