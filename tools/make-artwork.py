#!/usr/bin/env python3
"""Draws Quorvel's icons and pictures into resources/icons and resources/pictures.

Every picture is described here as SVG and rendered with librsvg and cairo
(through ctypes, so nothing beyond Python's standard library is imported);
the splash JPEG is encoded by ImageMagick's `convert`. The build uses the
committed output, so this only needs to run when the artwork changes:

    python3 tools/make-artwork.py
"""

import ctypes
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(ROOT, "resources", "icons")
PICTURES = os.path.join(ROOT, "resources", "pictures")

BLUE_LIGHT = "#4fa3f0"
BLUE_DARK = "#1a56a0"
OUTLINE = "#0f3e78"
INK = "#263238"
RED = "#e53935"


# --- rendering ---------------------------------------------------------------

class _Rect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double),
                ("width", ctypes.c_double), ("height", ctypes.c_double)]


def _libs():
    rsvg = ctypes.CDLL("librsvg-2.so.2")
    cairo = ctypes.CDLL("libcairo.so.2")
    gobject = ctypes.CDLL("libgobject-2.0.so.0")
    rsvg.rsvg_handle_new_from_data.restype = ctypes.c_void_p
    rsvg.rsvg_handle_new_from_data.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p]
    rsvg.rsvg_handle_render_document.restype = ctypes.c_int
    rsvg.rsvg_handle_render_document.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                                 ctypes.POINTER(_Rect), ctypes.c_void_p]
    cairo.cairo_image_surface_create.restype = ctypes.c_void_p
    cairo.cairo_image_surface_create.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    cairo.cairo_create.restype = ctypes.c_void_p
    cairo.cairo_create.argtypes = [ctypes.c_void_p]
    cairo.cairo_destroy.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_write_to_png.restype = ctypes.c_int
    cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    gobject.g_object_unref.argtypes = [ctypes.c_void_p]
    return rsvg, cairo, gobject


RSVG, CAIRO, GOBJECT = _libs()
CAIRO_FORMAT_ARGB32 = 0


def render(svg, path, width, height):
    """Renders an SVG document into a 32-bit RGBA PNG of the given size."""
    data = svg.encode("utf-8")
    handle = RSVG.rsvg_handle_new_from_data(data, len(data), None)
    if not handle:
        sys.exit("librsvg refused the SVG for " + path)
    surface = CAIRO.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)
    cr = CAIRO.cairo_create(surface)
    ok = RSVG.rsvg_handle_render_document(handle, cr, ctypes.byref(_Rect(0, 0, width, height)), None)
    CAIRO.cairo_destroy(cr)
    status = CAIRO.cairo_surface_write_to_png(surface, path.encode()) if ok else -1
    CAIRO.cairo_surface_destroy(surface)
    GOBJECT.g_object_unref(handle)
    if status != 0:
        sys.exit("could not render " + path)


def write_png(path, rows):
    """Writes RGBA pixel rows (lists of 4-tuples) as a PNG, pixel for pixel."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def svg_doc(width, height, body, view=None):
    view = view or f"0 0 {width} {height}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="{view}">\n{body}</svg>\n')


# --- geometry helpers ----------------------------------------------------------

def polar(cx, cy, r, degrees):
    """Point on a circle; 0 degrees is twelve o'clock, counting clockwise."""
    a = math.radians(degrees)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def f(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


def arc_arrow(cx, cy, r, start, end, width, head, colour):
    """A clockwise arc from `start` to `end` degrees with an arrow head at its end."""
    x0, y0 = polar(cx, cy, r, start)
    x1, y1 = polar(cx, cy, r, end - head * 0.55 / r * 180 / math.pi)
    large = 1 if (end - start) % 360 > 180 else 0
    path = (f'<path d="M {f(x0)} {f(y0)} A {f(r)} {f(r)} 0 {large} 1 {f(x1)} {f(y1)}" fill="none" '
            f'stroke="{colour}" stroke-width="{f(width)}" stroke-linecap="round"/>\n')
    # Head: tip on the circle ahead of the arc's end, base across the ring.
    tip = polar(cx, cy, r, end)
    base_angle = end - head / r * 180 / math.pi
    outer = polar(cx, cy, r + head * 0.62, base_angle)
    inner = polar(cx, cy, r - head * 0.62, base_angle)
    path += (f'<path d="M {f(tip[0])} {f(tip[1])} L {f(outer[0])} {f(outer[1])} '
             f'L {f(inner[0])} {f(inner[1])} Z" fill="{colour}" stroke="{colour}" '
             f'stroke-width="{f(width * 0.25)}" stroke-linejoin="round"/>\n')
    return path


# --- the clock ---------------------------------------------------------------------

def clock(cx, cy, r, detail, uid="c"):
    """The program's clock: a blue ring carrying two sync arrows around a white face.

    `detail` 2 draws all twelve hour marks, the arrows and the second hand;
    1 keeps the arrows and four marks; 0 is the plain ring and two hands for tiny sizes.
    """
    face_r = r * 0.72
    ring_mid = (r + face_r) / 2
    ring_w = r - face_r
    out = (f'<defs>\n'
           f'<linearGradient id="{uid}rim" x1="0" y1="0" x2="0" y2="1">'
           f'<stop offset="0" stop-color="{BLUE_LIGHT}"/><stop offset="1" stop-color="{BLUE_DARK}"/>'
           f'</linearGradient>\n'
           f'<radialGradient id="{uid}face" cx="0.5" cy="0.35" r="0.7">'
           f'<stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#dde7f2"/>'
           f'</radialGradient>\n'
           f'</defs>\n')
    edge = max(r * 0.045, 0.8)
    out += (f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r - edge / 2)}" fill="url(#{uid}rim)" '
            f'stroke="{OUTLINE}" stroke-width="{f(edge)}"/>\n')
    out += (f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(face_r)}" fill="url(#{uid}face)" '
            f'stroke="{OUTLINE}" stroke-width="{f(edge * 0.6)}"/>\n')
    if detail >= 1:
        w = ring_w * 0.30
        head = ring_w * 0.55
        out += arc_arrow(cx, cy, ring_mid, 215, 330, w, head, "#ffffff")
        out += arc_arrow(cx, cy, ring_mid, 35, 150, w, head, "#ffffff")
    if detail >= 1:
        for hour in range(12):
            major = hour % 3 == 0
            if not major and detail < 2:
                continue
            inner = face_r * (0.72 if major else 0.80)
            x0, y0 = polar(cx, cy, inner, hour * 30)
            x1, y1 = polar(cx, cy, face_r * 0.90, hour * 30)
            sw = face_r * (0.075 if major else 0.045)
            out += (f'<line x1="{f(x0)}" y1="{f(y0)}" x2="{f(x1)}" y2="{f(y1)}" stroke="#3d5266" '
                    f'stroke-width="{f(sw)}" stroke-linecap="round"/>\n')
    # Ten past ten: the hands leave the maker's mark free and read as "clock" at any size.
    hands = [(-60, 0.50, 0.13), (60, 0.74, 0.085)]
    for angle, length, width in hands:
        x, y = polar(cx, cy, face_r * length, angle)
        out += (f'<line x1="{f(cx)}" y1="{f(cy)}" x2="{f(x)}" y2="{f(y)}" stroke="{INK}" '
                f'stroke-width="{f(face_r * width)}" stroke-linecap="round"/>\n')
    if detail >= 2:
        x, y = polar(cx, cy, face_r * 0.80, 165)
        bx, by = polar(cx, cy, face_r * 0.18, 345)
        out += (f'<line x1="{f(bx)}" y1="{f(by)}" x2="{f(x)}" y2="{f(y)}" stroke="{RED}" '
                f'stroke-width="{f(face_r * 0.035)}" stroke-linecap="round"/>\n')
    out += f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(face_r * 0.09)}" fill="{INK}"/>\n'
    if detail >= 2:
        out += f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(face_r * 0.04)}" fill="{RED}"/>\n'
    return out


def icon_16():
    # Drawn on the pixel grid: a ring, a white face and two crisp hands.
    return svg_doc(16, 16, (
        f'<circle cx="8" cy="8" r="7.5" fill="{BLUE_DARK}"/>\n'
        f'<circle cx="8" cy="8" r="6.5" fill="{BLUE_LIGHT}"/>\n'
        f'<circle cx="8" cy="8" r="5" fill="#ffffff" stroke="{OUTLINE}" stroke-width="0.6"/>\n'
        f'<rect x="7" y="3.5" width="2" height="5.5" fill="{INK}"/>\n'
        f'<rect x="7" y="7" width="4.5" height="2" fill="{INK}"/>\n'))


def app_icon(size):
    if size <= 16:
        return icon_16()
    detail = 1 if size <= 32 else 2
    return svg_doc(size, size, clock(128, 128, 124, detail), view="0 0 256 256")


# --- the logo: the clock as a stopwatch ------------------------------------------

def logo():
    body = (f'<rect x="12" y="0.5" width="6" height="2.5" rx="1" fill="{BLUE_DARK}" stroke="{OUTLINE}" '
            f'stroke-width="0.6"/>\n'
            f'<rect x="14" y="3" width="2" height="2.5" fill="{OUTLINE}"/>\n'
            f'<g transform="rotate(45 15 19)"><rect x="14" y="2.6" width="2" height="3" fill="{OUTLINE}"/></g>\n')
    return svg_doc(30, 34, body + clock(15, 19.5, 14.5, 1, uid="logo"))


# --- menu pictures (16 x 16, drawn on the pixel grid) -----------------------------

def menu_lists():
    body = ('<rect x="2.5" y="1.5" width="11" height="13" fill="#ffffff" stroke="#5b6b7b"/>\n')
    for y in (4, 7, 10):
        body += (f'<rect x="4" y="{y}" width="2" height="2" fill="{BLUE_DARK}"/>\n'
                 f'<rect x="7" y="{y}" width="5" height="2" fill="#b4bfca"/>\n')
    return svg_doc(16, 16, body)


def menu_settings():
    cx = cy = 8
    teeth, outer, inner = 8, 7.4, 5.6
    points = []
    for i in range(teeth):
        centre = i * 360 / teeth
        for da, r in ((-13, inner), (-8, outer), (8, outer), (13, inner)):
            points.append(polar(cx, cy, r, centre + da))
    d = "M " + " L ".join(f"{f(x)} {f(y)}" for x, y in points) + " Z"
    body = (f'<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="#9aa8b6"/><stop offset="1" stop-color="#56677a"/>'
            f'</linearGradient></defs>\n'
            f'<path d="{d}" fill="url(#g)" stroke="#3a4857" stroke-width="0.8" stroke-linejoin="round"/>\n'
            f'<circle cx="{cx}" cy="{cy}" r="2.2" fill="#ffffff" stroke="#3a4857" stroke-width="0.8"/>\n')
    return svg_doc(16, 16, body)


def menu_close():
    body = ('<path d="M 4 4 L 12 12 M 12 4 L 4 12" stroke="#8e1b19" stroke-width="4" '
            'stroke-linecap="round"/>\n'
            f'<path d="M 4 4 L 12 12 M 12 4 L 4 12" stroke="{RED}" stroke-width="2.4" '
            'stroke-linecap="round"/>\n')
    return svg_doc(16, 16, body)


def menu_homepage():
    body = (f'<defs><radialGradient id="g" cx="0.35" cy="0.3" r="0.8">'
            f'<stop offset="0" stop-color="#8cc8ff"/><stop offset="1" stop-color="{BLUE_DARK}"/>'
            f'</radialGradient></defs>\n'
            f'<circle cx="8" cy="8" r="6.8" fill="url(#g)" stroke="{OUTLINE}" stroke-width="0.9"/>\n'
            '<ellipse cx="8" cy="8" rx="2.8" ry="6.6" fill="none" stroke="#ffffff" stroke-width="0.8" '
            'stroke-opacity="0.85"/>\n'
            '<path d="M 1.6 8 H 14.4 M 2.6 4.8 H 13.4 M 2.6 11.2 H 13.4" stroke="#ffffff" '
            'stroke-width="0.8" stroke-opacity="0.85"/>\n')
    return svg_doc(16, 16, body)


def menu_about():
    body = (f'<circle cx="8" cy="8" r="7" fill="{BLUE_DARK}"/>\n'
            f'<circle cx="8" cy="8" r="6" fill="{BLUE_LIGHT}"/>\n'
            '<circle cx="8" cy="4.5" r="1.25" fill="#ffffff"/>\n'
            '<rect x="7" y="6.5" width="2" height="6" fill="#ffffff"/>\n'
            '<rect x="6" y="6.5" width="2" height="1" fill="#ffffff"/>\n'
            '<rect x="6" y="11.5" width="4" height="1" fill="#ffffff"/>\n')
    return svg_doc(16, 16, body)


def menu_show():
    # A window with the clock's blue title bar.
    body = ('<rect x="1.5" y="2.5" width="13" height="11" fill="#ffffff" stroke="#3a4857"/>\n'
            f'<rect x="2" y="3" width="12" height="3" fill="{BLUE_DARK}"/>\n'
            '<rect x="11" y="4" width="2" height="1" fill="#ffffff"/>\n'
            '<rect x="4" y="8" width="8" height="1" fill="#9aa8b6"/>\n'
            '<rect x="4" y="10" width="5" height="1" fill="#9aa8b6"/>\n')
    return svg_doc(16, 16, body)


def menu_quit():
    body = (f'<circle cx="8" cy="8" r="7" fill="#b71c1c"/>\n'
            f'<circle cx="8" cy="8" r="6" fill="{RED}"/>\n'
            '<path d="M 5.3 5.4 A 3.9 3.9 0 1 0 10.7 5.4" fill="none" stroke="#ffffff" '
            'stroke-width="1.5" stroke-linecap="round"/>\n'
            '<path d="M 8 3.2 V 8" stroke="#ffffff" stroke-width="1.5" stroke-linecap="round"/>\n')
    return svg_doc(16, 16, body)


# --- list editor arrows (9 x 6, black on transparent white) ------------------------

def arrow(up):
    clear, black = (255, 255, 255, 0), (0, 0, 0, 255)
    rows = []
    for row in range(6):
        # Five rows of 1, 3, 5, 7 and 9 pixels; the sixth stays clear behind the base.
        step = row if up else 5 - row
        half = step if step < 5 else -1
        rows.append([black if abs(x - 4) <= half else clear for x in range(9)])
    return rows


# --- splash ---------------------------------------------------------------------------

def splash():
    body = ('<defs>\n'
            '<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#0d2a52"/><stop offset="1" stop-color="#1f6fbf"/>'
            '</linearGradient>\n'
            '</defs>\n'
            '<rect width="224" height="100" fill="url(#bg)"/>\n'
            # Faint rings behind the text echo the clock face.
            '<circle cx="200" cy="96" r="70" fill="none" stroke="#ffffff" stroke-opacity="0.07" stroke-width="10"/>\n'
            '<circle cx="200" cy="96" r="44" fill="none" stroke="#ffffff" stroke-opacity="0.05" stroke-width="6"/>\n'
            '<g transform="translate(12 14) scale(0.28125)">\n'
            + clock(128, 128, 124, 2, uid="s") +
            '</g>\n'
            '<text x="94" y="50" font-family="DejaVu Sans" font-weight="bold" font-size="27" '
            'fill="#ffffff">Quorvel</text>\n'
            '<rect x="95" y="58" width="114" height="1" fill="#ffffff" fill-opacity="0.35"/>\n'
            '<text x="95" y="75" font-family="DejaVu Sans" font-size="12" fill="#cfe3ff">Version 2.2</text>\n')
    return svg_doc(224, 100, body)


# --- main ---------------------------------------------------------------------------------

def main():
    os.makedirs(ICONS, exist_ok=True)
    os.makedirs(PICTURES, exist_ok=True)

    for size in (16, 32, 48, 64, 128, 256):
        render(app_icon(size), os.path.join(ICONS, f"quorvel-{size}.png"), size, size)
    with open(os.path.join(ICONS, "quorvel.svg"), "w", encoding="utf-8") as out:
        out.write(svg_doc(256, 256, clock(128, 128, 124, 2)))

    render(logo(), os.path.join(PICTURES, "logo.png"), 30, 34)
    menus = {"lists": menu_lists, "settings": menu_settings, "close": menu_close,
             "homepage": menu_homepage, "about": menu_about, "show": menu_show, "quit": menu_quit}
    for name, draw in menus.items():
        render(draw(), os.path.join(PICTURES, f"menu-{name}.png"), 16, 16)
    write_png(os.path.join(PICTURES, "arrow-up.png"), arrow(True))
    write_png(os.path.join(PICTURES, "arrow-down.png"), arrow(False))

    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "splash.png")
        render(splash(), png, 224, 100)
        subprocess.run(["convert", png, "-background", "#0d2a52", "-flatten", "-strip",
                        "-sampling-factor", "1x1", "-quality", "92",
                        os.path.join(PICTURES, "splash.jpg")], check=True)


if __name__ == "__main__":
    main()
