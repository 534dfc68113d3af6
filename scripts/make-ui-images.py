#!/usr/bin/env python3
"""Writes the full-screen UI's images into a resources folder: the SVG icons under "fullscreenui/"
and "icons/" (drawn with what the UI's SVG rasteriser draws: paths without arcs, rectangles,
circles, ellipses, polygons, groups with transforms, solid fills, fill-opacity, opacity, both fill
rules) and the PNG pictures (placeholder, empty save slot, application icon).

Usage: make-ui-images.py OUTPUT_FOLDER
Each file is written to a temporary name and renamed. A new image is one more entry of SVGS or PNGS.
"""

import os
import struct
import sys
import zlib


def svg(width, height, body, view_box=None):
    vb = f' viewBox="{view_box}"' if view_box else ""
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}"{vb}>\n{body}\n</svg>\n')


def disc(fill, hole="#212121"):
    return (f'<circle cx="32" cy="32" r="28" fill="{fill}"/>'
            f'<circle cx="32" cy="32" r="20" fill="#ffffff" fill-opacity="0.25"/>'
            f'<circle cx="32" cy="32" r="7" fill="{hole}"/>')


def star(filled):
    # Five stars in a 64 x 16 strip; the first `filled` are gold, the rest grey.
    parts = []
    for i in range(5):
        colour = "#f5c400" if i < filled else "#6b6b6b"
        parts.append(f'<polygon transform="translate({i * 13 + 0.5} 1)" fill="{colour}" '
                     'points="6,0 7.8,4.6 12.6,4.8 8.9,7.8 10.2,12.6 6,9.8 1.8,12.6 3.1,7.8 -0.6,4.8 4.2,4.6"/>')
    return svg(64, 16, "".join(parts))


SVGS = {
    "fullscreenui/applications-system.svg": svg(64, 64, (
        '<g fill="#cfd8dc"><path fill-rule="evenodd" d="M28 4h8l2 8 6 3 7-4 6 6-4 7 3 6 8 2v8l-8 2-3 6 4 7-6 6-7-4-6 3'
        '-2 8h-8l-2-8-6-3-7 4-6-6 4-7-3-6-8-2v-8l8-2 3-6-4-7 6-6 7 4 6-3z"/>'
        '<circle cx="32" cy="32" r="9" fill="#37474f"/></g>')),
    "fullscreenui/back-icon.svg": svg(64, 64, '<path fill="#ffffff" d="M28 12L8 32l20 20V40h28V24H28z"/>'),
    "fullscreenui/desktop-mode.svg": svg(64, 64, (
        '<rect x="6" y="10" width="52" height="34" rx="3" fill="#90a4ae"/>'
        '<rect x="10" y="14" width="44" height="26" fill="#1e88e5"/>'
        '<path fill="#90a4ae" d="M26 44h12l2 8h6v4H18v-4h6z"/>')),
    "fullscreenui/drive-cdrom.svg": svg(64, 64, (
        '<rect x="4" y="20" width="56" height="24" rx="3" fill="#78909c"/>'
        '<rect x="10" y="28" width="30" height="4" fill="#37474f"/>'
        '<circle cx="50" cy="36" r="3" fill="#66bb6a"/>')),
    "fullscreenui/exit.svg": svg(64, 64, (
        '<path fill="#ef5350" d="M10 8h28v12h-6v-6H16v36h16v-6h6v12H10z"/>'
        '<path fill="#ffffff" d="M40 20l14 12-14 12v-8H24v-8h16z"/>')),
    "fullscreenui/media-cdrom.svg": svg(64, 64, disc("#b0bec5")),
    "fullscreenui/start-bios.svg": svg(64, 64, (
        '<rect x="8" y="8" width="48" height="48" rx="6" fill="#5c6bc0"/>'
        '<g transform="translate(32 32) rotate(45)"><rect x="-12" y="-12" width="24" height="24" fill="#ffffff" '
        'fill-opacity="0.8"/></g>')),
    "fullscreenui/start-file.svg": svg(64, 64, (
        '<path fill="#eceff1" d="M14 4h26l12 12v44H14z"/><path fill="#b0bec5" d="M40 4v12h12z"/>'
        '<path fill="#43a047" d="M26 24l16 10-16 10z"/>')),
    "fullscreenui/start-game.svg": svg(64, 64, disc("#42a5f5") + '<path fill="#ffffff" d="M27 22l14 10-14 10z" opacity="0.9"/>'),
    "icons/AppBanner.svg": svg(500, 76, (
        '<rect x="0" y="0" width="500" height="76" rx="12" fill="#1565c0"/>'
        '<g transform="translate(38 38)"><circle cx="0" cy="0" r="26" fill="#ffffff"/>'
        '<circle cx="0" cy="0" r="9" fill="#1565c0"/></g>'
        '<rect x="84" y="26" width="380" height="8" fill="#ffffff" fill-opacity="0.9"/>'
        '<rect x="84" y="42" width="260" height="8" fill="#ffffff" fill-opacity="0.6"/>'),
        view_box="0 0 500 76"),
    "icons/ra-icon.svg": svg(64, 64, (
        '<circle cx="32" cy="32" r="28" fill="#ffb300"/>'
        '<path fill="#5d4037" fill-rule="evenodd" d="M20 18h24v12c0 8-6 14-12 14s-12-6-12-14z M26 24v6c0 4 3 8 6 8s6-4 6-8v-6z"/>'
        '<rect x="26" y="46" width="12" height="4" fill="#5d4037"/>')),
}
for _i in range(6):
    SVGS[f"icons/star-{_i}.svg"] = star(_i)


def png_bytes(width, height, pixel):
    """A PNG of RGBA pixels given by pixel(x, y) -> (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def placeholder(x, y):
    # A grey checkerboard of 16-pixel squares.
    return (96, 96, 96, 255) if ((x // 16) + (y // 16)) % 2 == 0 else (64, 64, 64, 255)


def no_save(x, y):
    # A dark frame with a diagonal cross.
    if x < 4 or y < 4 or x >= 124 or y >= 92 or abs(x * 96 - y * 128) < 320 or abs((127 - x) * 96 - y * 128) < 320:
        return (150, 150, 150, 255)
    return (40, 40, 40, 255)


def app_icon(x, y):
    dx, dy = x - 63.5, y - 63.5
    d2 = dx * dx + dy * dy
    if d2 < 18 * 18:
        return (21, 101, 192, 255)
    if d2 < 60 * 60:
        return (255, 255, 255, 255)
    return (0, 0, 0, 0)


PNGS = {
    "fullscreenui/placeholder.png": (128, 128, placeholder),
    "fullscreenui/no-save.png": (128, 96, no_save),
    "icons/AppIconLarge.png": (128, 128, app_icon),
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    for name, text in SVGS.items():
        write(os.path.join(out, name), text.encode("utf-8"))
    for name, (w, h, pixel) in PNGS.items():
        write(os.path.join(out, name), png_bytes(w, h, pixel))
    write(os.path.join(out, "ui-images.stamp"), b"")
    return 0


if __name__ == "__main__":
    sys.exit(main())
